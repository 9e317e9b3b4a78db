#!/usr/bin/env bash
# The README's recipes for converting a directory of records on one machine,
# taken from the README itself, on a handful of records with awkward names:
# every CSV file written, a failed record reported by its message and the
# status, and the joblog's rerun converting what failed. The manual page
# carries the same recipes.
#   batch_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/require.sh"
require xargs findutils
require parallel parallel
bin=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$bin:$PATH"
cd "$scratch"

mapfile -t recipes < <(grep -E '^find records .*(xargs|parallel -0)' "$source/README.md")
[ "${#recipes[@]}" -eq 3 ] || { echo "expected 3 local recipes in the README"; exit 1; }
xargs_recipe=${recipes[0]} parallel_recipe=${recipes[1]} resume_recipe=${recipes[2]}
for words in 'xargs \-0 \-n 256 \-P "$(nproc)" rec2csv \-\-' \
  'parallel \-0 \-X \-\-bar \-\-joblog convert.log rec2csv \-\-' \
  '\-\-resume\-failed'; do
  grep -qF -- "$words" "$source/docs/rec2csv.1.in" ||
    { echo "the manual page lacks $words"; exit 1; }
done

names=(RUN1 RUN2 "run with spaces" $'new\nline' -dash --help deeper/RUN3)
make_records() {
  rm -rf records
  for name in "${names[@]}"; do
    mkdir -p "records/$(dirname "$name")"
    cp "$source/examples/RUN1.hdr" "records/$name.hdr"
    cp "$source/examples/RUN1.dat" "records/$name.dat"
  done
}
check_all() {
  for name in "${names[@]}"; do
    cmp "records/$name.csv" "$source/tests/data/RUN1.csv"
  done
}

make_records
bash -c "$xargs_recipe"
check_all

# A record without its sample file: the others are still converted, the
# message names the file, and the status says that something failed.
make_records
cp "$source/examples/RUN1.hdr" records/BROKEN.hdr
status=0
bash -c "$xargs_recipe" >out || status=$?
test "$status" -eq 123
grep -qx "ERROR: can't find file records/BROKEN.dat" out
check_all

# GNU parallel: the failure shows in the joblog, and once the record is
# mended the rerun converts it.
make_records
cp "$source/examples/RUN1.hdr" records/BROKEN.hdr
rm -f convert.log
status=0
bash -c "$parallel_recipe" >out 2>/dev/null || status=$?
test "$status" -ne 0
grep -qx "ERROR: can't find file records/BROKEN.dat" out
check_all
cp "$source/examples/RUN1.dat" records/BROKEN.dat
bash -c "$resume_recipe" >out 2>/dev/null
cmp records/BROKEN.csv "$source/tests/data/RUN1.csv"
check_all
echo "the README's recipes converted ${#names[@]} records and the broken one on rerun"
