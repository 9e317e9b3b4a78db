#!/usr/bin/env bash
# A tree of records converted on every core into a mirror (-r -j 0 -o DIR)
# against the same run in place and against one thread into a mirror,
# first conversions each, timed by farm-bench in alternating pairs on
# tmpfs. The targets: the mirror within 1.2 times the run in place, and at
# most half the time of one thread where there are 4 cores or more.
#   mirror.sh BINARY [FOLDERS [RECORDS_PER_FOLDER]]
set -euo pipefail
binary=$(realpath "$1") folders=${2:-20} per_folder=${3:-400}
source=$(cd "$(dirname "$0")/.." && pwd)
source "$source/bench/common.sh"
command -v farm-bench >/dev/null || { echo "mirror.sh needs farm-bench"; exit 2; }
work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT
cd "$work"
for ((f = 0; f < folders; f++)); do
  printf -v folder 'records/site%02d/day %02d' "$((f % 4))" "$f"
  mkdir -p "$folder"
  for ((i = 0; i < per_folder; i++)); do
    printf -v name '%s/shot_%04d' "$folder" "$i"
    cp "$source/examples/RUN1.hdr" "$name.hdr"
    cp "$source/examples/RUN1.dat" "$name.dat"
  done
done
in_place='find records -name "*.csv" -delete; exec '"$binary"' -r -j 0 records'
mirror='rm -rf mirror; exec '"$binary"' -r -j 0 -o mirror records'
one='rm -rf mirror; exec '"$binary"' -r -j 1 -o mirror records'
records=$((folders * per_folder))
ratio "$records records, -j 0 -o mirror / -j 0 in place" \
  "$mirror" "sh -c '$in_place'"
ratio "$records records, -j 0 -o mirror / -j 1 -o mirror" \
  "$mirror" "sh -c '$one'"
