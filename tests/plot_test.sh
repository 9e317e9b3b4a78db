#!/usr/bin/env bash
# Pictures a person would trust: rec2csv --plot on odd records and hostile
# headers; every SVG must parse as XML (xmllint) and render (rsvg-convert),
# and the rendered picture must show the line inside the plot area, across
# its width, under a title. The CSV files are the same bytes as without
# --plot, and a failed record writes no SVG.
#   plot_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/require.sh"
require xmllint libxml2-utils
require rsvg-convert librsvg2-bin
require python3 python3
bin=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
samples=$source/examples/RUN1.dat

# name, then the header's lines 1 to 7 (printf escapes allowed), then the
# checker's options
cases=(
  "example|RUN1 example|a decaying pulse|of 512 samples|0|0.5|1e-6|0.02|"
  "markup|<script>alert(1)</script>|&amp; \" ' ]]>|<![CDATA[x]]>|0|0|1|1|"
  "bad-bytes|\\xff\\xfe\\xc0\\x80 not UTF-8|a NUL \\x00 here|\\xed\\xa0\\x80|0|0|1|1|"
  "constant|constant|||1|2|0.5|0|"
  "zero-step|every x the same|||7|0|0|0.5|--one-column"
  "huge|huge||| 1e300|1e305|1e300|1e305|"
  "tiny|tiny|||1e-300|1e-305|1e-302|1e-305|"
  "overflow|stopped|||0|0|1|1.5e306|"
  "no-title||||0|0.5|1e-6|0.02|--no-title"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name l1 l2 l3 x_origin y_offset x_step y_scale options <<<"$row"
  printf "$l1\r\n$l2\r\n$l3\r\n%s\r\n%s\r\n%s\r\n%s\r\n512\r\n128\r\n" \
    "$x_origin" "$y_offset" "$x_step" "$y_scale" >"$name.hdr"
  if [ "$name" = overflow ]; then
    # A code 0 at sample 300 takes y beyond the double range there.
    head -c 300 "$samples" >"$name.dat"
    printf '\x00' >>"$name.dat"
    tail -c 211 "$samples" >>"$name.dat"
  else
    cp "$samples" "$name.dat"
  fi
  mkdir -p plain
  cp "$name.hdr" "$name.dat" plain/
  status=0
  "$bin/rec2csv" --plot "$name" 2>/dev/null || status=$?
  plain_status=0
  "$bin/rec2csv" "plain/$name" 2>/dev/null || plain_status=$?
  test "$status" -eq "$plain_status"
  cmp "$name.csv" "plain/$name.csv"
  test ! -e "plain/$name.svg"
  xmllint --noout "$name.svg"
  rsvg-convert "$name.svg" -o "$name.png"
  # shellcheck disable=SC2086
  python3 "$source/tests/png_check.py" "$name.png" $options
done
grep -q 'stopped at sample 300' overflow.svg

# A failed record writes no SVG, and an existing one stays as it was.
printf 'old picture\n' >broken.svg
cp example.hdr broken.hdr
status=0
"$bin/rec2csv" --plot broken >/dev/null || status=$?
test "$status" -eq 1
test "$(cat broken.svg)" = "old picture"
echo "${#cases[@]} pictures parsed, rendered and checked"
