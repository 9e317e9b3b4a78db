#!/usr/bin/env bash
# The README's recipes for converting a directory of records on one machine,
# taken from the README itself, on a handful of records with awkward names:
# every CSV file written, a failed record reported by its message and the
# status. With GNU parallel, the records go in several jobs, so the progress
# bar moves, and the joblog's rerun converts again exactly the names of the
# job that failed, as the README says. The manual page carries the same
# recipes.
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

# The name list's line is the Slurm section's too; the first one serves.
mapfile -t recipes < <(grep -E '^(find records .*xargs|parallel -0 -a names )' "$source/README.md")
[ "${#recipes[@]}" -eq 3 ] || { echo "expected 3 local recipes in the README"; exit 1; }
xargs_recipe=${recipes[0]} parallel_recipe=${recipes[1]} resume_recipe=${recipes[2]}
list_recipe=$(grep -m1 -E '^find records .*>names$' "$source/README.md")
mapfile -t one_process < <(grep -E '^rec2csv -(r|j 0) .*(records|failed)$' "$source/README.md")
[ "${#one_process[@]}" -eq 4 ] || { echo "expected 4 one-process recipe lines in the README"; exit 1; }
# The README's way of reading the NUL-separated list of failed records.
show_failed=$(grep -m1 -E "^tr '.*<failed$" "$source/README.md")
for words in 'xargs \-0 \-n 256 \-P "$(nproc)" rec2csv \-\-' \
  'parallel \-0 \-a names \-n 64 \-\-joblog convert.log rec2csv \-\-' \
  '\-\-resume\-failed' 'rec2csv \-r \-j 0 \-o converted \-\-failed=failed records' \
  'rec2csv \-j 0 \-o converted \-\-root=records \-\-failed=failed \-\-files0\-from=failed'; do
  grep -qF -- "$words" "$source/docs/rec2csv.1.in" ||
    { echo "the manual page lacks $words"; exit 1; }
done

names=(RUN1 RUN2 "run with spaces" $'new\nline' -dash --help deeper/RUN3)
make_records() {
  rm -rf records
  for name in "${names[@]}"; do
    mkdir -p "records/$(dirname -- "$name")"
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

# GNU parallel, on enough records for several jobs: the failure shows in the
# joblog, and once the record is mended the rerun converts the names of its
# job again, and only those.
csv_times() {
  find records -name '*.csv' -printf '%T@ %p\0' | sort -z
}
make_records
mkdir -p records/bulk
for i in $(seq 150); do
  cp "$source/examples/RUN1.hdr" "records/bulk/R$i.hdr"
  cp "$source/examples/RUN1.dat" "records/bulk/R$i.dat"
done
cp "$source/examples/RUN1.hdr" records/BROKEN.hdr
rm -f convert.log
bash -c "$list_recipe"
status=0
bash -c "$parallel_recipe" >out 2>/dev/null || status=$?
test "$status" -ne 0
grep -qx "ERROR: can't find file records/BROKEN.dat" out
check_all
jobs=$(($(wc -l <convert.log) - 1))
[ "$jobs" -ge 3 ] || { echo "158 names went in $jobs jobs: the bar cannot move"; exit 1; }
csv_times >before
cp "$source/examples/RUN1.dat" records/BROKEN.dat
# A record added to the tree meanwhile does not move the saved list's jobs.
cp "$source/examples/RUN1.hdr" records/ADDED.hdr
cp "$source/examples/RUN1.dat" records/ADDED.dat
bash -c "$resume_recipe" >out 2>/dev/null
rm records/ADDED.hdr records/ADDED.dat
cmp records/BROKEN.csv "$source/tests/data/RUN1.csv"
check_all
csv_times >after
[ "$(($(wc -l <convert.log) - 1))" -eq "$((jobs + 1))" ]
# Every record of the failed job was converted again (a new time even where
# the bytes stayed), BROKEN.csv among them; no other record was.
rerun=$(comm -z -13 before after | tr -cd '\0' | wc -c)
total=$(csv_times | tr -cd '\0' | wc -c)
[ "$rerun" -gt 1 ] && [ "$rerun" -le 64 ] && [ "$rerun" -lt "$total" ] ||
  { echo "the rerun converted $rerun of $total records, not one job's"; exit 1; }
echo "the README's recipes converted ${#names[@]} records; parallel ran 158 in $jobs jobs and reran the failed one's $rerun"

# One process for the whole tree: every record converted, the failed one
# named in the list, and the list's retry converting exactly it once mended.
make_records
cp "$source/examples/RUN1.hdr" records/BROKEN.hdr
status=0
bash -c "${one_process[0]}" >out 2>progress || status=$?
test "$status" -eq 1
grep -qx "ERROR: can't find file records/BROKEN.dat" out
grep -q "^rec2csv: $((${#names[@]} + 1))/$((${#names[@]} + 1)) records" progress
check_all
[ "$(bash -c "$show_failed")" = records/BROKEN ] || { echo "--failed listed $(tr '\0' ' ' <failed)"; exit 1; }
cp "$source/examples/RUN1.dat" records/BROKEN.dat
csv_times >before
bash -c "${one_process[1]}"
cmp records/BROKEN.csv "$source/tests/data/RUN1.csv"
[ ! -s failed ]
csv_times >after
[ "$(comm -z -13 before after | tr -cd '\0' | wc -c)" -eq 1 ] ||
  { echo "the retry converted more than the failed record"; exit 1; }
echo "the one-process recipe converted the tree and its retry exactly the failed record"

# The README's tree into a mirrored tree: every record's CSV file in the
# same place below converted/, nothing written below records/, and a failed
# record reported with the status.
make_records
cp "$source/examples/RUN1.hdr" records/deeper/BROKEN.hdr
rm -rf converted
listing() { find records -printf '%p %s %i %T@\n' | sort; }
listing >before
status=0
bash -c "${one_process[2]}" >out 2>&1 || status=$?
test "$status" -eq 1
grep -qx "ERROR: can't find file records/deeper/BROKEN.dat" out
listing >after
cmp before after
for name in "${names[@]}"; do
  cmp "converted/$name.csv" "$source/tests/data/RUN1.csv"
done
# The failed list, written beside, is no CSV file of the mirror.
[ "$(find converted -type f -printf x | wc -c)" -eq "${#names[@]}" ]
echo "the mirrored-tree recipe wrote ${#names[@]} CSV files below converted/ and nothing below records/"

# Its retry, once the record is mended, lands where the first run would
# have put it, and converts nothing else.
cp "$source/examples/RUN1.dat" records/deeper/BROKEN.dat
[ "$(tr '\0' ' ' <failed)" = "records/deeper/BROKEN " ] || { echo "--failed listed $(tr '\0' ' ' <failed)"; exit 1; }
listing >before
bash -c "${one_process[3]}"
cmp converted/deeper/BROKEN.csv "$source/tests/data/RUN1.csv"
[ ! -e converted/BROKEN.csv ] || { echo "the retry wrote converted/BROKEN.csv"; exit 1; }
[ ! -s failed ]
listing >after
cmp before after
[ "$(find converted -type f -printf x | wc -c)" -eq "$((${#names[@]} + 1))" ]
echo "the mirror's retry wrote converted/deeper/BROKEN.csv alone"
