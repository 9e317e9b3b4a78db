#!/usr/bin/env bash
# rec2csv-array's command line before it asks Slurm anything: --help prints
# the usage and succeeds; a usage error prints the usage after its message
# and ends with status 1, as rec2csv's do; a state folder that is a link is
# refused before Slurm is asked anything. A task run as Slurm runs it
# takes its share of the list and passes rec2csv's options on, with a
# report of its own. Needs no Slurm.
#   array_usage_test.sh SOURCE_DIR [REC2CSV]
set -euo pipefail
script=$1/contrib/slurm/rec2csv-array
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
usage="usage: rec2csv-array [SBATCH_OPTION...] [--per-task=N] LIST [-- REC2CSV_OPTION...]
                                               submits the tasks not yet done
       rec2csv-array --failed LIST             prints them, for example 3,17,40"
touch "$scratch/names"
echo x >"$scratch/linked"
mkdir -m 700 "$scratch/elsewhere"
ln -s "$scratch/elsewhere" "$scratch/linked.tasks"

# arguments | status | standard output | standard error
cases=(
  "--help|0|$usage|"
  "-h|0|$usage|"
  "|1||$usage"
  "--failed|1||rec2csv-array: no LIST given
$usage"
  "--failed -p short $scratch/names|1||rec2csv-array: --failed takes only LIST
$usage"
  "--failed $scratch/names -- --strict|1||rec2csv-array: --failed takes only LIST
$usage"
  "--per-task=x $scratch/names|1||rec2csv-array: --per-task takes a number of records
$usage"
  "$scratch/none|1||rec2csv-array: can't read $scratch/none"
  "$scratch/linked|1||rec2csv-array: $scratch/linked.tasks is not a folder of yours with mode 0700; remove it or move the list"
  "--failed $scratch/linked|1||rec2csv-array: $scratch/linked.tasks is not a folder of yours with mode 0700; remove it or move the list"
)
for case in "${cases[@]}"; do
  IFS='|' read -r -d '' args status out err <<<"$case" || true
  err=${err%$'\n'}
  read -r -a argv <<<"$args"
  got=0
  bash "$script" "${argv[@]}" >"$scratch/out" 2>"$scratch/err" || got=$?
  [ "$got" = "$status" ] || { echo "rec2csv-array $args: status $got, not $status"; exit 1; }
  [ "$(cat "$scratch/out")" = "$out" ] ||
    { echo "rec2csv-array $args printed:"; cat "$scratch/out"; exit 1; }
  [ "$(cat "$scratch/err")" = "$err" ] ||
    { echo "rec2csv-array $args wrote to standard error:"; cat "$scratch/err"; exit 1; }
done
echo "rec2csv-array's usage: ${#cases[@]} command lines give their status and text"

# A task as Slurm starts it: task 1 of two records a task takes the third
# and fourth names, mirrors them with the options given and writes its own
# report.
[ -n "${2-}" ] || exit 0
cd "$scratch"
mkdir -p "records/a b"
for i in 1 2 3 4 5; do
  cp "$1/examples/RUN1.hdr" "records/a b/r$i.hdr"
  cp "$1/examples/RUN1.dat" "records/a b/r$i.dat"
done
printf 'records/a b/r%s\0' 1 2 3 4 5 >list
sbatch_script=$1/contrib/slurm/rec2csv-array.sbatch
[ "$(bash "$sbatch_script" --per-task 2 --tasks list)" = 3 ] || { echo "--tasks miscounted"; exit 1; }
REC2CSV=$2 SLURM_ARRAY_TASK_ID=1 bash "$sbatch_script" --per-task 2 list -- \
  -o mirror --root=records --digits 6 --report=report.csv >task.log ||
  { cat task.log; exit 1; }
[ "$(cat list.tasks/1.status)" = 0 ] || { cat task.log; exit 1; }
[ "$(cd mirror && find . -type f | sort | tr '\n' ' ')" = "./a b/r3.csv ./a b/r4.csv " ] ||
  { echo "the task wrote $(find mirror -type f)"; exit 1; }
head -n 1 "mirror/a b/r3.csv" | grep -qx -- '0.00000e+000,-5.00000e-001' || { echo "--digits was not passed"; exit 1; }
[ "$(cut -d, -f1 report.1.csv | tail -n +2 | tr '\n' ' ')" = "records/a b/r3 records/a b/r4 " ] ||
  { echo "the task's report:"; cat report.1.csv; exit 1; }
echo "a task passed rec2csv's options on and wrote report.1.csv"
