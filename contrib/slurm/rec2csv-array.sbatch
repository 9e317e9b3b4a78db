#!/usr/bin/env bash
#SBATCH --job-name=rec2csv
#SBATCH --output=rec2csv-%A_%a.log
# One task of a Slurm job array that converts a list of records: task K takes
# names N*K+1 to N*K+N of LIST (N 256, or as --per-task says) and converts
# them in one rec2csv process, with the rec2csv options after "--", so a
# failed record fails its task and the task goes on with the others. A
# --report=FILE (or --report FILE) among the options writes one report a
# task: FILE with ".K" before its ending (report.csv: report.3.csv). LIST holds base names separated by NUL bytes (find -print0) or, if
# it has none, by newlines. Each task writes its exit status to
# LIST.tasks/N.status when it ends; a task without one did not finish, and
# a task that cannot read LIST fails.
#
#   sbatch --array=0-39 rec2csv-array.sbatch [--per-task N] LIST [-- OPTION...]
#                                       (rec2csv-array submits it so)
#   rec2csv-array.sbatch [--per-task N] --tasks LIST
#                                       prints how many tasks LIST needs
#
# rec2csv-array submits lists longer than the cluster's largest array as
# several arrays, each with --base FIRST (task N is FIRST plus the array's
# index) and --dir DIR (the folder the names are relative to); with --log a
# task writes its log LIST.tasks/N.log itself, for lists whose path Slurm
# cannot name in a file pattern.
#
# LIST.tasks is made new with mode 0700, or taken only where it is already a
# folder of the caller's own with mode 0700 holding nothing but plain files:
# in a shared folder another user could otherwise plant links there that the
# job would write through, or status files that make tasks look done.
#
# rec2csv is taken from PATH, or from $REC2CSV where that is set.
set -euo pipefail
per_task=256

usage() {
  echo "usage: sbatch --array=0-N rec2csv-array.sbatch [--per-task N] LIST [-- OPTION...]" >&2
  echo "       rec2csv-array.sbatch [--per-task N] --tasks LIST" >&2
  exit 2
}
# The folder is entered first and checked as the current folder, which no
# rename or link swapped in afterwards can move, and everything the task
# writes goes there by names of one part: checked once, written relative to
# what was checked.
state_folder() {  # folder: made new and private, or an earlier one of the caller's own; entered
  local folder=$1 parent
  mkdir -m 0700 -- "$folder" 2>/dev/null || true
  if ! parent=$(cd -P -- "$(dirname -- "$folder")" && pwd -P) ||
    ! cd -P -- "$folder" 2>/dev/null ||
    [ "$(pwd -P)" != "${parent%/}/$(basename -- "$folder")" ] ||
    [ "$(stat -c %u .)" != "$(id -u)" ] || [ "$(stat -c %a .)" != 700 ]; then
    echo "rec2csv-array: $folder is not a folder of yours with mode 0700; remove it or move the list" >&2
    return 1
  fi
  if [ -n "$(find . -mindepth 1 -maxdepth 1 ! -type f -print -quit)" ]; then
    echo "rec2csv-array: $folder holds something other than plain files; remove it to start again" >&2
    return 1
  fi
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

if [ "${1-}" = --per-task ]; then
  [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage
  per_task=$2
  shift 2
fi
if [ "${1-}" = --tasks ]; then
  [ $# -eq 2 ] || usage
  n=$(count "$2")
  echo $(((${n:-0} + per_task - 1) / per_task))
  exit 0
fi
if [ "${1-}" = --state ]; then
  [ $# -eq 2 ] || usage
  state_folder "$2.tasks"
  exit
fi
base=0 dir= own_log=0 list=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
  --log) own_log=1; shift ;;
  --per-task) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; per_task=$2; shift 2 ;;
  --base) [[ ${2-} =~ ^[0-9]+$ ]] || usage; base=$2; shift 2 ;;
  --dir) [ $# -gt 1 ] || usage; dir=$2; shift 2 ;;
  -*) usage ;;
  *) [ -z "$list" ] || usage; list=$1; shift ;;
  esac
done
[ "${1-}" != -- ] || shift
[ -n "$list" ] && [ -n "${SLURM_ARRAY_TASK_ID-}" ] || usage
task=$((base + SLURM_ARRAY_TASK_ID))
# rec2csv's options, with a report made the task's own.
converter=()
report_name() {  # file -> the file with the task's number before its ending
  local leaf=${1##*/} folder=
  [ "$leaf" = "$1" ] || folder=${1%/*}/
  if [[ $leaf == ?*.* ]]; then
    echo "$folder${leaf%.*}.$task.${leaf##*.}"
  else
    echo "$1.$task"
  fi
}
while [ $# -gt 0 ]; do
  case $1 in
  --report=*) converter+=("--report=$(report_name "${1#--report=}")") ;;
  --report) [ $# -gt 1 ] || usage; converter+=(--report "$(report_name "$2")"); shift ;;
  *) converter+=("$1") ;;
  esac
  shift
done
[ -z "$dir" ] || cd -- "$dir"
run_dir=$PWD
case $list in
/*) list_path=$list ;;
*) list_path=$run_dir/$list ;;
esac
tasks=$list.tasks
state_folder "$tasks"
rm -f -- "$task.status"
if [ "$own_log" -eq 1 ]; then
  rm -f -- "$task.log"
  set -o noclobber
  exec >"$task.log" 2>&1
  set +o noclobber
fi
first=$((task * per_task + 1))
status=0
if [ -f "$list_path" ] && [ -r "$list_path" ]; then
  mapfile -d '' names < <(slice "$list_path" "$first" "$((first + per_task - 1))")
  wait $! || status=1
else
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "task $task of job ${SLURM_ARRAY_JOB_ID-?} on $(hostname): can't read $list"
else
  echo "task $task of job ${SLURM_ARRAY_JOB_ID-?} on $(hostname): ${#names[@]} records from name $first of $list"
  if [ "${#names[@]}" -gt 0 ]; then
    (cd -- "$run_dir" && exec "${REC2CSV:-rec2csv}" "${converter[@]}" -- "${names[@]}") ||
      status=$?
  fi
fi
# Written whole under a new name of its own and then renamed, so a status
# file is never half there and never written through what held its name.
# dd writes the new file without following a link at its name.
new=$(mktemp -- "$task.status.XXXXXX")
echo "$status" | dd of="$new" oflag=nofollow conv=notrunc status=none
mv -f -- "$new" "$task.status"
echo "task $task ended with status $status"
exit "$status"
