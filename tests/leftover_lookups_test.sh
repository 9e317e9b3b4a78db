#!/usr/bin/env bash
# A run of many records looks for the leftovers of killed runs once per
# folder: as strace sees it, it lists the folder and looks up no temporary
# name that is not there (the lookups that cost, most of all on a folder
# shared by many threads), yet takes away the leftovers the listing found,
# whether the CSVs are new or unchanged, one by one or over the folder; a
# run of few records looks at its records' own names instead.
# Usage: leftover_lookups_test.sh BINARY_DIR SOURCE_DIR
# Exit status 77 (skipped) names what is missing.
set -euo pipefail
bin=$(cd "$1" && pwd)/rec2csv
src=$(cd "$2" && pwd)
source "$src/tests/require.sh"
require strace strace

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/d" "$work/few"
names=()
for i in $(seq 100 139); do
  cp "$src/examples/RUN1.hdr" "$work/d/R$i.hdr"
  cp "$src/examples/RUN1.dat" "$work/d/R$i.dat"
  names+=("d/R$i")
done
for r in A B; do
  cp "$src/examples/RUN1.hdr" "$work/few/$r.hdr"
  cp "$src/examples/RUN1.dat" "$work/few/$r.dat"
done

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the converter under strace in $work and prints the names of the
# temporary family that it looked up and did not find.
looked_at() {
  # LeakSanitizer cannot run under a tracer, and stops a sanitized build.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/trace" \
    -e trace=stat,lstat,newfstatat,fstatat64,statx "$bin" "$@" \
    >/dev/null 2>&1) || fail "rec2csv $* failed"
  { grep 'rec2csv-new.*= -1 ENOENT' "$work/trace" || true; } |
    { grep -o '"[^"]*rec2csv-new[^"]*"' || true; } | sort -u | tr -d '"'
}

for way in one_by_one folder; do
  for round in first unchanged; do
    printf 'partial\n' >"$work/d/.R107.csv.rec2csv-new"
    printf 'partial\n' >"$work/d/.R123.svg.rec2csv-new"
    if [ "$way" = one_by_one ]; then
      seen=$(looked_at "${names[@]}")
    else
      seen=$(looked_at -r d)
    fi
    [ -z "$seen" ] ||
      fail "$way, $round: looked for $(wc -l <<<"$seen") names that are" \
        "not there: $(head -3 <<<"$seen" | tr '\n' ' ')..."
    ls -a "$work/d" | grep -q 'rec2csv-new' && fail "$way, $round: a leftover stays"
  done
done

# Two records: no listing, each looks at its own two names.
printf 'partial\n' >"$work/few/.A.csv.rec2csv-new"
seen=$(looked_at few/A few/B)
expected=$'.A.svg.rec2csv-new\n.B.csv.rec2csv-new\n.B.svg.rec2csv-new'
[ "$seen" = "$expected" ] || fail "few records: looked for [$seen]"
ls -a "$work/few" | grep -q 'rec2csv-new' && fail "few records: a leftover stays"
echo "ok"
