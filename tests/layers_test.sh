#!/usr/bin/env bash
# The layers of src/: each folder includes only from itself and the folders
# below it.
#   layers_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "$*"; exit 1; }
declare -A may=(
  [numbers]="numbers"
  [record]="record numbers"
  [os]="os"
  [convert]="convert record numbers os"
  [cli]="cli convert record numbers os"
  [capi]="capi convert record numbers"
)
cd "$source/src"
for folder in */; do
  folder=${folder%/}
  [ -n "${may[$folder]+set}" ] || fail "src/$folder is no layer of this test's table"
done
checked=0
while IFS= read -r file; do
  layer=${file%%/*}
  while IFS= read -r included; do
    below=${included%%/*}
    # Not a folder of src/: include/rec2csv.h, or a library's own folder.
    [ -n "${may[$below]+set}" ] || continue
    [[ " ${may[$layer]} " == *" $below "* ]] ||
      fail "src/$file includes $included: $layer may not use $below"
    checked=$((checked + 1))
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)
[ "$checked" -gt 0 ] || fail "no include of another folder found"
echo "$checked includes between folders, each one downwards"
