#!/usr/bin/env bash
# One record per process, as the old recipes run it: the example record's
# first conversion and unchanged rerun, each against the floor program
# (bench/floor.c) doing the same, in PAIRS alternating pairs on tmpfs (the
# target: at most 1.05 the floor); its peak resident memory, first and
# unchanged (GNU time; the target: under 1024 KiB); and the instructions
# of a first conversion beyond a static do-nothing program (callgrind, in
# an empty environment; the target: at most 80,000).
#   one_record.sh BINARY [PAIRS]
set -euo pipefail
binary=$(realpath "$1") pairs=${2:-2000}
source=$(cd "$(dirname "$0")/.." && pwd)
source "$source/bench/common.sh"
work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT
cc -O2 -static -o "$work/floor" "$source/bench/floor.c" -lpthread
printf 'int main(void) { return 0; }\n' >"$work/noop.c"
cc -O2 -static -o "$work/noop" "$work/noop.c"
c++ -O2 -std=c++20 -o "$work/pair_time" "$source/bench/pair_time.cpp"
cp "$source/examples/RUN1.hdr" "$source/examples/RUN1.dat" "$work/"
printf 'RUN1\0' >"$work/one.list"
csv=$source/tests/data/RUN1.csv

timed() {  # the preparation before each run, if any, then floor's mode
  local mode=$1
  shift
  "$work/pair_time" "$pairs" "$work" "$@" -- "$work/floor" "$mode" "$csv" \
    "$work/one.list" -- "$binary" RUN1 | awk '/^ratio/ { print $2 }'
}
printf '%-52s %s\n' "one record a process, first / floor" \
  "$(timed first --remove RUN1.csv)"
"$binary" "$work/RUN1"
printf '%-52s %s\n' "one record a process, unchanged / floor" \
  "$(timed unchanged)"

peak() { (cd "$work" && /usr/bin/time -f '%M' "$binary" RUN1 2>&1 >/dev/null); }
rm -f "$work/RUN1.csv"
first=$(peak)
unchanged=$(peak)
printf '%-52s %s\n' "peak resident memory, KiB, first conversion" "$first"
printf '%-52s %s\n' "peak resident memory, KiB, unchanged rerun" "$unchanged"

noop=$(instructions ./noop)
rm -f "$work/RUN1.csv"
record=$(instructions "$binary" RUN1)
printf '%-52s %s\n' "instructions of a first conversion beyond do-nothing" \
  "$((record - noop))"
