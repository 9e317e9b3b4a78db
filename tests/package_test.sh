#!/usr/bin/env bash
# Builds the Debian package, checks what it holds, unpacks it into a scratch
# root and runs the binary from there on the example record.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null
deb="$scratch/pkg/rec2csv_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sort >"$scratch/contents"
grep -qx './usr/bin/rec2csv' "$scratch/contents"
grep -qx './usr/share/man/man1/rec2csv.1' "$scratch/contents"
test "$(dpkg-deb -f "$deb" Package)" = rec2csv
test "$(dpkg-deb -f "$deb" Version)" = "$version"

dpkg -x "$deb" "$scratch/root"
cp "$source/examples/RUN1.hdr" "$source/examples/RUN1.dat" "$scratch/"
"$scratch/root/usr/bin/rec2csv" "$scratch/RUN1" >"$scratch/out"
test ! -s "$scratch/out"
cmp "$scratch/RUN1.csv" "$source/tests/data/RUN1.csv"
echo "package $(basename "$deb") holds a working binary and its manual page"
