#!/usr/bin/env bash
#SBATCH --job-name=rec2csv
#SBATCH --output=rec2csv-%A_%a.log
# One task of a Slurm job array that converts a list of records: task N takes
# names 256*N+1 to 256*N+256 of LIST and converts them in one rec2csv
# process, so a failed record fails its task and the task goes on with the
# others. LIST holds base names separated by NUL bytes (find -print0) or, if
# it has none, by newlines. Each task writes its exit status to
# LIST.tasks/N.status when it ends; a task without one did not finish.
#
#   sbatch --array=0-39 rec2csv-array.sbatch LIST   (rec2csv-array submits it so)
#   rec2csv-array.sbatch --tasks LIST               prints how many tasks LIST needs
#
# rec2csv is taken from PATH, or from $REC2CSV where that is set.
set -euo pipefail
per_task=256

usage() {
  echo "usage: sbatch --array=0-N rec2csv-array.sbatch LIST" >&2
  echo "       rec2csv-array.sbatch --tasks LIST" >&2
  exit 2
}
# NUL-separated when the list holds any NUL byte, else one name a line.
separator_of() {
  if [ "$(tr -cd '\0' <"$1" | head -c 1 | wc -c)" -eq 1 ]; then
    echo nul
  else
    echo newline
  fi
}
# Prints names FIRST to LAST (counted from 1) of the list, each ended by a NUL.
slice() {  # list first last
  if [ "$(separator_of "$1")" = nul ]; then
    sed -z -n "$2,$3p;$3q" "$1"
  else
    sed -n "$2,$3p;$3q" "$1" | tr '\n' '\0'
  fi
}
count() {  # list; a last name without its separator still counts
  local flag=()
  [ "$(separator_of "$1")" = nul ] && flag=(-z)
  sed "${flag[@]}" -n '$=' "$1" | tr -d '\0'
}

if [ "${1-}" = --tasks ]; then
  [ $# -eq 2 ] || usage
  n=$(count "$2")
  echo $(((${n:-0} + per_task - 1) / per_task))
  exit 0
fi
[ $# -eq 1 ] && [ -n "${SLURM_ARRAY_TASK_ID-}" ] || usage
list=$1 task=$SLURM_ARRAY_TASK_ID
tasks=$list.tasks
mkdir -p "$tasks"
rm -f "$tasks/$task.status"
first=$((task * per_task + 1))
mapfile -d '' names < <(slice "$list" "$first" "$((first + per_task - 1))")
echo "task $task of job ${SLURM_ARRAY_JOB_ID-?} on $(hostname): ${#names[@]} records from name $first of $list"
status=0
if [ "${#names[@]}" -gt 0 ]; then
  "${REC2CSV:-rec2csv}" -- "${names[@]}" || status=$?
fi
# Written whole under another name and then renamed, so a status file is
# never half there.
echo "$status" >"$tasks/$task.status.new"
mv -f "$tasks/$task.status.new" "$tasks/$task.status"
echo "task $task ended with status $status"
exit "$status"
