#!/usr/bin/env bash
# The Windows download as a user gets it: cpack makes the zip, which holds
# one folder with the static rec2csv.exe (no DLL beyond Windows' own), the
# library (librec2csv.dll, which needs no other DLL either, its import
# library and rec2csv.h), the manual as text and the licence, the text files
# with CR LF line ends. Unpacked, the exe runs the README's cmd.exe lines
# under wine's cmd, which leaves the wildcards to the program, on records
# whose names hold spaces and non-ASCII letters; and C programs built with
# the cross compiler against the folder alone, the C example of
# docs/library.md among them, run on the DLL found on PATH.
#   zip_test.sh BUILD_DIR SOURCE_DIR VERSION [C_COMPILER]
# Without a C compiler (a build without the library), the zip holds the
# command, manual and licence only.
set -euo pipefail
. "$(dirname "$0")/require.sh"
require cpack cmake
require wine "wine wine64"
require groff groff-base
build=$1 source=$2 version=$3 cc=${4:-}
# The zip holds the manual only where configuring found groff to set it.
if grep -q '^GROFF:FILEPATH=.*NOTFOUND' "$build/CMakeCache.txt"; then
  echo "skipped: the zip's manual is set by groff: install it with apt-get install groff-base, then configure again" >&2
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
# The DLLs a program imports, in one line.
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' '; }

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/pkg" >/dev/null
zip=$scratch/pkg/rec2csv-$version-win64.zip
test -f "$zip" || fail "cpack made no $(basename "$zip")"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
folder=$scratch/unpacked/rec2csv-$version-win64
expected="LICENSE.txt rec2csv.exe rec2csv.txt "
[ -z "$cc" ] ||
  expected="LICENSE.txt librec2csv.dll librec2csv.dll.a rec2csv.exe rec2csv.h rec2csv.txt "
[ "$(cd "$folder" && ls | LC_ALL=C sort | tr '\n' ' ')" = "$expected" ] ||
  fail "the zip holds $(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')"
# The text files: every line ends with CR LF, and without the CRs they are
# their sources.
texts=(LICENSE.txt rec2csv.txt)
[ -z "$cc" ] || texts+=(rec2csv.h)
for text in "${texts[@]}"; do
  awk '!/\r$/ { print FILENAME ": line " FNR " does not end with CR LF"; bad = 1; exit } END { exit bad }' \
    "$folder/$text" || exit 1
done
tr -d '\r' <"$folder/LICENSE.txt" | cmp - "$source/LICENSE"
[ -z "$cc" ] || tr -d '\r' <"$folder/rec2csv.h" | cmp - "$source/include/rec2csv.h"
grep -q 'EXIT STATUS' "$folder/rec2csv.txt"
grep -q -- '--output-dir' "$folder/rec2csv.txt"
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  dlls=$(imports "$folder/rec2csv.exe")
  [ "$dlls" = "KERNEL32.dll SHELL32.dll msvcrt.dll " ] ||
    fail "rec2csv.exe needs DLLs beyond Windows' own: $dlls"
  if [ -n "$cc" ]; then
    dlls=$(imports "$folder/librec2csv.dll")
    [ "$dlls" = "KERNEL32.dll SHELL32.dll msvcrt.dll " ] ||
      fail "librec2csv.dll needs DLLs beyond Windows' own: $dlls"
  fi
fi

# The README's lines for cmd.exe, in a folder of records.
mapfile -t lines < <(awk '/^```/ { if (inside) inside = 0; else inside = ($0 == "```bat"); next } inside' \
  "$source/README.md")
[ "${#lines[@]}" -ge 2 ] || fail "the README has no lines for cmd.exe"
work=$scratch/work
names=("RUN1" "run with spaces" "Messung-\u00e4")
for line in "${lines[@]}"; do
  rm -rf "$work"
  mkdir -p "$work/data"
  cp "$folder/rec2csv.exe" "$work/"
  for name in "${names[@]}"; do
    name=$(printf "$name")
    for dir in "$work" "$work/data"; do
      cp "$source/examples/RUN1.hdr" "$dir/$name.hdr"
      cp "$source/examples/RUN1.dat" "$dir/$name.dat"
    done
  done
  (cd "$work" && wine cmd /c "$line" >"$scratch/out" 2>&1) ||
    { cat "$scratch/out"; fail "cmd /c $line failed"; }
  [[ $line == *data\\* ]] && dir=$work/data || dir=$work
  for name in "${names[@]}"; do
    name=$(printf "$name")
    cmp "$dir/$name.csv" "$source/tests/data/RUN1.csv"
  done
done
(cd "$work" && wine rec2csv.exe --version) | grep -qx "rec2csv $version"
echo "$(basename "$zip") unpacked; its rec2csv.exe ran the README's ${#lines[@]} cmd.exe lines"
[ -n "$cc" ] || exit 0

# Programs of a library user, built in a folder of their own with nothing
# but the unpacked folder, and run with that folder on PATH, as the README
# puts it, which is where Windows finds the DLL.
app=$scratch/app
mkdir -p "$app/examples"
cp "$source/examples/RUN1.hdr" "$source/examples/RUN1.dat" "$app/examples/"
awk '/^```/ { inside = !inside && $0 == "```c"; next } inside' \
  "$source/docs/library.md" >"$app/app.c"
[ -s "$app/app.c" ] || fail "docs/library.md has no C example"
cp "$source/tests/consumer/consumer.c" "$app/"
for program in app consumer; do
  "$cc" -std=c99 -Wall -Wextra -Werror -I "$folder" -o "$app/$program.exe" \
    "$app/$program.c" -L "$folder" -lrec2csv
  if command -v x86_64-w64-mingw32-objdump >/dev/null; then
    [[ " $(imports "$app/$program.exe")" == *" librec2csv.dll "* ]] ||
      fail "$program.exe does not use librec2csv.dll"
  fi
done
path=$(winepath -w "$folder")
out=$(cd "$app" && WINEPATH="$path" wine app.exe | tr -d '\r')
[ "$out" = "512 lines, y[1] -0.13999999999999999" ] ||
  fail "the C example of docs/library.md printed: $out"
(cd "$app/examples" && WINEPATH="$path" wine ../consumer.exe RUN1 >"$scratch/c.csv" 2>"$scratch/c.err") ||
  { cat "$scratch/c.err"; fail "consumer.exe failed"; }
cmp "$scratch/c.csv" "$source/tests/data/RUN1.csv"
grep -q "^rec2csv $version, 512 lines" "$scratch/c.err"
echo "C programs built against the unpacked folder ran on its librec2csv.dll"
