#!/usr/bin/env bash
# A whole archive against the floor program (bench/floor.c), which makes
# only the system calls no converter can do without, timed by farm-bench in
# alternating pairs on tmpfs: 10,000 records in one process (first
# conversion and unchanged rerun), and 100,000 records in one flat folder on
# every core (rec2csv -r -j 0, and the README's xargs recipe, each against
# the floor program run the same way).
#   archive.sh BINARY [RECORDS_ONE_PROCESS [RECORDS_FLAT]]
set -euo pipefail
binary=$(realpath "$1") small=${2:-10000} large=${3:-100000}
source=$(cd "$(dirname "$0")/.." && pwd)
command -v farm-bench >/dev/null || { echo "archive.sh needs farm-bench"; exit 2; }
work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT
cc -O2 -static -o "$work/floor" "$source/bench/floor.c" -lpthread
cores=$(nproc)
make_records() {  # folder count
  mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do
    printf -v name '%s/r%06d' "$1" "$i"
    cp "$source/examples/RUN1.hdr" "$name.hdr"
    cp "$source/examples/RUN1.dat" "$name.dat"
  done
  (cd "$(dirname "$1")" && find "$(basename "$1")" -name '*.hdr' -print0 |
    sed -z 's/\.hdr$//' | sort -z) >"$1.list"
}
ratio() {  # what, A, B
  farm-bench -n 7 --timeout 600 --vs "$3" -- sh -c "$2" 2>&1 |
    awk -v what="$1" '/^A\/B wall/ { printf "%-52s %s\n", what, $4 }'
}
cd "$work"
make_records "$work/small" "$small"
csv=$source/tests/data/RUN1.csv
clear='find small -name "*.csv" -delete'
ratio "one process, $small records, first / floor" \
  "$clear; exec $binary --files0-from=small.list" \
  "sh -c '$clear; exec ./floor first $csv small.list'"
ratio "one process, $small records, unchanged / floor" \
  "exec $binary --files0-from=small.list" \
  "./floor unchanged $csv small.list"
make_records "$work/flat" "$large"
"$binary" -r -j 0 flat
ratio "flat folder, $large records, -r -j 0 unchanged / floor" \
  "exec $binary -r -j 0 flat" "./floor unchanged $csv flat.list $cores"
ratio "flat folder, $large records, xargs unchanged / floor xargs" \
  "xargs -0 -n 256 -P $cores $binary -- <flat.list" \
  "sh -c 'xargs -0 -n 256 -P $cores ./floor unchanged $csv -- <flat.list'"
ratio "flat folder, $large records, -r -j 0 / xargs recipe" \
  "exec $binary -r -j 0 flat" "sh -c 'xargs -0 -n 256 -P $cores $binary -- <flat.list'"
