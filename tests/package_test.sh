#!/usr/bin/env bash
# Builds the Debian package, checks what it holds and that lintian accepts it,
# unpacks it into a scratch root and runs the binary from there on the
# example record.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
. "$(dirname "$0")/require.sh"
require cpack cmake
require dpkg-deb dpkg
require dpkg-architecture dpkg-dev
require lintian lintian
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null
deb="$scratch/pkg/rec2csv_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sort >"$scratch/contents"
for f in ./usr/bin/rec2csv ./usr/share/man/man1/rec2csv.1.gz \
  ./usr/share/doc/rec2csv/copyright ./usr/share/doc/rec2csv/changelog.gz \
  ./usr/share/lintian/overrides/rec2csv ./usr/share/rec2csv/rec2csv-array \
  ./usr/share/rec2csv/rec2csv-array.sbatch; do
  grep -qx "$f" "$scratch/contents" || { echo "the package lacks $f"; exit 1; }
done
test "$(dpkg-deb -f "$deb" Package)" = rec2csv
test "$(dpkg-deb -f "$deb" Version)" = "$version"
test -z "$(dpkg-deb -f "$deb" Depends)"

# Errors and warnings fail; the override of the static link is reported as
# such and passes.
lintian --fail-on error,warning --display-level '>=warning' "$deb"

dpkg -x "$deb" "$scratch/root"
cp "$source/examples/RUN1.hdr" "$source/examples/RUN1.dat" "$scratch/"
"$scratch/root/usr/bin/rec2csv" "$scratch/RUN1" >"$scratch/out"
test ! -s "$scratch/out"
cmp "$scratch/RUN1.csv" "$source/tests/data/RUN1.csv"
echo "package $(basename "$deb") is lintian-clean and holds a working binary"
