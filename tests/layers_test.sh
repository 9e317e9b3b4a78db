#!/usr/bin/env bash
# The layers of src/: each folder includes only from itself and the folders
# below it, and from another layer only the headers of its face, the ones
# src/CMakeLists.txt lists after FACE (the build refuses the others too;
# this says which include is at fault before a compiler does). A face
# header includes no header of its own layer's inside, which a layer above
# could not reach. The Python module's native part includes faces alone as
# well; the tests, fuzz targets and benchmarks look inside on purpose.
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

# Each layer's face: the words after FACE in its rec2csv_layer() or
# rec2csv_library_layer() call, up to the next keyword or the call's end.
declare -A face=()
while read -r layer headers; do
  face[$layer]=" $headers "
done < <(awk '
  { sub(/#.*/, "") }
  /^rec2csv_(library_)?layer\(/ { sub(/^rec2csv_(library_)?layer\(/, ""); call = 1; layer = ""; words = ""; listing = 0 }
  call {
    for (i = 1; i <= NF; i++) {
      word = $i
      done = sub(/\)$/, "", word)
      if (layer == "") layer = word
      else if (word == "FACE") listing = 1
      else if (word ~ /^[A-Z_]+$/) listing = 0
      else if (listing && word != "") words = words " " word
      if (done) { print layer words; call = 0; break }
    }
  }' CMakeLists.txt)
for layer in "${!may[@]}"; do
  [ -n "${face[$layer]+set}" ] || fail "src/CMakeLists.txt makes no layer $layer"
  for header in ${face[$layer]}; do
    [ -f "$layer/$header" ] || fail "the face of $layer lists $header, which is not there"
  done
done

# Checks the includes of `path`, shown as `file`, whose own layer is `layer`
# ("" for none).
checked=0 faced=0
check_includes() {
  local path=$1 file=$2 layer=$3 included below inner
  while IFS= read -r included; do
    [[ $included != *../* ]] || fail "$file includes $included, by a way around the include paths"
    below=${included%%/*}
    # Not a folder of src/: include/rec2csv.h, or a library's own folder.
    [ -n "${may[$below]+set}" ] || continue
    if [ -n "$layer" ]; then
      [[ " ${may[$layer]} " == *" $below "* ]] ||
        fail "$file includes $included: $layer may not use $below"
      checked=$((checked + 1))
    fi
    [ "$below" != "$layer" ] || continue
    inner=${included#*/}
    [[ ${face[$below]} == *" $inner "* ]] ||
      fail "$file includes $included, which is inside $below, not in its face"
    faced=$((faced + 1))
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$path")
}

while IFS= read -r file; do
  check_includes "$file" "src/$file" "${file%%/*}"
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)
# A face shows only its face: a header of it that includes its own layer's
# inside would reach, in the layer above, a header the build hides there.
for layer in "${!may[@]}"; do
  for header in ${face[$layer]}; do
    while IFS= read -r included; do
      [ "${included%%/*}" = "$layer" ] || continue
      [[ ${face[$layer]} == *" ${included#*/} "* ]] ||
        fail "src/$layer/$header, in the face of $layer, includes $included from inside it"
    done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$layer/$header")
  done
done
while IFS= read -r file; do
  check_includes "$file" "${file#../}" ""
done < <(find ../python -name '*.cpp' -o -name '*.h' | sort)
[ "$checked" -gt 0 ] || fail "no include of another folder found"
echo "$checked includes between folders, each one downwards;" \
  "$faced of another layer's header, each one of its face"
