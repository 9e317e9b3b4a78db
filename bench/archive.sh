#!/usr/bin/env bash
# A whole archive against the floor program (bench/floor.c), which makes
# only the system calls no converter can do without, timed by farm-bench in
# alternating pairs on tmpfs:
#   one process, SMALL records (10,000): first conversion, unchanged rerun
#   and changed rerun (every CSV differs, from two versions of the inputs
#   taking turns into one output folder), each against the floor doing the
#   same in one thread;
#   LARGE records (100,000) on every core this process may use, in one flat
#   folder and over 100 folders: first conversion and unchanged rerun of
#   rec2csv -r -j 0 against the floor on as many threads, and against the
#   README's xargs recipe (find, sed, xargs -n 256 -P cores).
# CASES picks some of: small flat folders (all three by default). Run it
# under taskset to give it fewer cores; the targets: one process first
# <= 1.3, unchanged <= 1.15, changed <= 1.4; all cores within 1.5 of the
# floor and at most 1/1.2 of the xargs recipe.
#   archive.sh BINARY [SMALL [LARGE]]
set -euo pipefail
binary=$(realpath "$1") small=${2:-10000} large=${3:-100000}
source=$(cd "$(dirname "$0")/.." && pwd)
command -v farm-bench >/dev/null || { echo "archive.sh needs farm-bench"; exit 2; }
. "$source/bench/common.sh"
work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT
cc -O2 -static -o "$work/floor" "$source/bench/floor.c" -lpthread
cores=$(nproc)
csv=$source/tests/data/RUN1.csv
cd "$work"
echo "$cores cores; ratios are medians of alternating pairs (range in brackets)"

case_small() {
  make_records "$work/small" "$small"
  local clear='find small -name "*.csv" -delete'
  ratio "one process, $small records, first / floor" \
    "$clear; exec $binary --files0-from=small.list" \
    "sh -c '$clear; exec ./floor first $csv small.list'"
  ratio "one process, $small records, unchanged / floor" \
    "exec $binary --files0-from=small.list" \
    "./floor unchanged $csv small.list"
  # Two versions of the same records, whose CSVs differ, take turns.
  make_records "$work/v0" "$small"
  make_records "$work/v1" "$small"
  find v1 -name '*.hdr' -print0 | xargs -0 sed -i '5s/.*/0.6\r/'
  mkdir out-a out-b
  "$binary" -o out-a --files0-from=v0.list
  ./floor first "$csv" v0.list 1 out-b
  echo 0 >turn-a
  ratio "one process, $small records, changed / floor" \
    "v=\$((1 - \$(cat turn-a))); echo \$v >turn-a; exec $binary -o out-a --files0-from=v\$v.list" \
    "./floor first $csv v0.list 1 out-b"
  rm -rf small small.list v0 v1 v0.list v1.list out-a out-b
}

# The README's recipe over the tree TOP.
xargs_recipe() {
  printf "find %s -name '*.hdr' -print0 | sed -z 's/\\\\.hdr\$//' | xargs -0 -n 256 -P %s %s --" \
    "$1" "$cores" "$binary"
}

# LARGE records in FOLDERS folders under TOP, described as WHAT.
case_all_cores() {  # top, folders, what
  local top=$1 what=$3
  make_records "$work/$top" "$large" "$2"
  local clear="find $top -name '*.csv' -delete"
  local recipe
  recipe=$(xargs_recipe "$top")
  printf '%s\n' "$clear; exec $binary -r -j 0 $top" >"$work/rec-first"
  printf '%s\n' "$clear; exec ./floor first $csv $top.list $cores" >"$work/floor-first"
  printf '%s\n' "$clear; $recipe" >"$work/xargs-first"
  printf '%s\n' "$recipe" >"$work/xargs-unchanged"
  ratio "$what, $large records, first, -r -j 0 / floor" \
    "sh $work/rec-first" "sh $work/floor-first"
  ratio "$what, $large records, first, -r -j 0 / xargs recipe" \
    "sh $work/rec-first" "sh $work/xargs-first"
  "$binary" -r -j 0 "$top"
  ratio "$what, $large records, unchanged, -r -j 0 / floor" \
    "exec $binary -r -j 0 $top" "./floor unchanged $csv $top.list $cores"
  ratio "$what, $large records, unchanged, -r -j 0 / xargs recipe" \
    "exec $binary -r -j 0 $top" "sh $work/xargs-unchanged"
  rm -rf "${work:?}/$top" "$work/$top.list"
}
case_flat() { case_all_cores flat 1 "one flat folder"; }
case_folders() { case_all_cores tree 100 "100 folders"; }

for c in ${CASES:-small flat folders}; do "case_$c"; done
