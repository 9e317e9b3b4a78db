#!/usr/bin/env bash
# The README's recipe for converting a directory of records in parallel, on a
# handful of records: every CSV file written, and a failed record reported
# both by its message and by xargs's exit status.
#   batch_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/require.sh"
require xargs findutils
bin=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$bin:$PATH"
cd "$scratch"

names=(RUN1 RUN2 "run with spaces" deeper/RUN3 deeper/still/RUN4)
for name in "${names[@]}"; do
  mkdir -p "records/$(dirname "$name")"
  cp "$source/examples/RUN1.hdr" "records/$name.hdr"
  cp "$source/examples/RUN1.dat" "records/$name.dat"
done

find records -name '*.hdr' -print0 | sed -z 's/\.hdr$//' | xargs -0 -n 1 -P "$(nproc)" rec2csv
for name in "${names[@]}"; do
  cmp "records/$name.csv" "$source/tests/data/RUN1.csv"
done

# A record without its sample file: the others are still converted, the
# message names the file, and the status says that something failed.
cp "$source/examples/RUN1.hdr" records/BROKEN.hdr
rm records/*.csv records/deeper/*.csv records/deeper/still/*.csv
status=0
find records -name '*.hdr' -print0 | sed -z 's/\.hdr$//' | xargs -0 -n 1 -P "$(nproc)" rec2csv >out || status=$?
test "$status" -eq 123
grep -qx "ERROR: can't find file records/BROKEN.dat" out
for name in "${names[@]}"; do
  cmp "records/$name.csv" "$source/tests/data/RUN1.csv"
done
echo "batch recipe converted ${#names[@]} records and reported the broken one"
