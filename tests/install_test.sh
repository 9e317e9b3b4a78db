#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed binary on
# the example record.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/rec2csv"
test -f "$scratch/prefix/share/man/man1/rec2csv.1.gz"
test -x "$scratch/prefix/share/rec2csv/rec2csv-array"
test -x "$scratch/prefix/share/rec2csv/rec2csv-array.sbatch"

cp "$source/examples/RUN1.hdr" "$source/examples/RUN1.dat" "$scratch/"
"$scratch/prefix/bin/rec2csv" "$scratch/RUN1" >"$scratch/out"
test ! -s "$scratch/out"
cmp "$scratch/RUN1.csv" "$source/tests/data/RUN1.csv"
echo "installed binary converts the example record"
