#!/usr/bin/env bash
# rec2csv-array's command line before it asks Slurm anything: --help prints
# the usage and succeeds; a usage error prints the usage after its message
# and ends with status 1, as rec2csv's do; a state folder that is a link is
# refused before Slurm is asked anything. Needs no Slurm.
#   array_usage_test.sh SOURCE_DIR
set -euo pipefail
script=$1/contrib/slurm/rec2csv-array
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
usage="usage: rec2csv-array [SBATCH_OPTION...] LIST   submits the tasks not yet done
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
