#!/usr/bin/env bash
# The Windows download as a user gets it: cpack makes the zip, which holds
# one folder with the static rec2csv.exe (no DLL beyond Windows' own), the
# manual as text and the licence. Unpacked, the exe runs the README's cmd.exe
# lines under wine's cmd, which leaves the wildcards to the program, on
# records whose names hold spaces and non-ASCII letters.
#   zip_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
. "$(dirname "$0")/require.sh"
require cpack cmake
require wine "wine wine64"
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/pkg" >/dev/null
zip=$scratch/pkg/rec2csv-$version-win64.zip
test -f "$zip" || fail "cpack made no $(basename "$zip")"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
folder=$scratch/unpacked/rec2csv-$version-win64
[ "$(cd "$folder" && ls | sort | tr '\n' ' ')" = "LICENSE.txt rec2csv.exe rec2csv.txt " ] ||
  fail "the zip holds $(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')"
cmp "$folder/LICENSE.txt" "$source/LICENSE"
grep -q 'EXIT STATUS' "$folder/rec2csv.txt"
grep -q -- '--output-dir' "$folder/rec2csv.txt"
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/rec2csv.exe" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll SHELL32.dll msvcrt.dll " ] ||
    fail "rec2csv.exe needs DLLs beyond Windows' own: $dlls"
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
