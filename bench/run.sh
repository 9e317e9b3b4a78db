#!/usr/bin/env bash
# Measures what one record costs, as whole processes and per value, and
# prints each figure beside its target:
#   instructions per record and for a static do-nothing C program (callgrind,
#   both in the same empty environment, since the C runtime's start-up costs
#   instructions for every environment variable),
#   wall time per record against the do-nothing program, in alternating pairs,
#   rec2csv's own peak resident memory (GNU time),
#   format_scientific against std::to_chars with 15 decimals,
#   and bench/batch.sh's batches, inside one process against the binary of
#   the commit before the texts were kept from one record to the next.
# Usage: bash bench/run.sh   (from anywhere; exits 1 when a target is missed)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

need() {  # command, Debian package
  command -v "$1" >/dev/null 2>&1 && return
  echo "bench/run.sh needs $1: apt-get install $2" >&2
  exit 2
}
need cmake cmake
need cc gcc
need valgrind valgrind
[ -x /usr/bin/time ] || need /usr/bin/time time
[ -f /usr/include/benchmark/benchmark.h ] || need benchmark-headers libbenchmark-dev

cmake --preset release >/dev/null
cmake --build --preset release -j >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j >/dev/null

binary=$PWD/build/release/rec2csv
pair_time=$PWD/build/bench/bench/pair_time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The in-process figures are measured beside the commit before the texts of
# the values were kept from one record to the next, built as the release
# binary is (REC2CSV_BASELINE names another commit).
need git git
baseline_commit=${REC2CSV_BASELINE:-$(git log -1 --format=%H -F \
  --grep='kept from one record to the next' -- src/csv.cpp)^}
mkdir "$work/baseline"
git archive "$baseline_commit" | tar -x -C "$work/baseline"
(cd "$work/baseline" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j >/dev/null)
baseline=$work/baseline/build/release/rec2csv
cp examples/RUN1.hdr examples/RUN1.dat "$work/"

printf 'int main(void) { return 0; }\n' >"$work/noop.c"
cc -O2 -static -o "$work/noop" "$work/noop.c"

failed=0
row() {  # name, figure, target, verdict
  printf '%-44s %14s   %-14s %s\n' "$1" "$2" "$3" "$4"
  [ "$4" = "met" ] || [ "$4" = "-" ] || failed=1
}
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "MISSED") }'; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
printf '%-44s %14s   %-14s %s\n' "measure" "figure" "target" "verdict"

noop_ir=$(instructions ./noop)
rm -f "$work/RUN1.csv"
rec_ir=$(instructions "$binary" RUN1)
row "instructions, do-nothing C program" "$noop_ir" "" "-"
row "instructions, rec2csv on the example record" "$rec_ir" "<= 200000" \
  "$(verdict "$rec_ir" 200000)"
row "instructions, rec2csv beyond the do-nothing program" \
  "$((rec_ir - noop_ir))" "<= 80000" "$(verdict "$((rec_ir - noop_ir))" 80000)"
rm -f "$work/RUN1.csv" "$work/RUN1.svg"
plot_ir=$(instructions "$binary" --plot RUN1)
row "instructions added by --plot" "$((plot_ir - rec_ir))" "" "-"

# The three cases a user meets, each against the do-nothing program.
pairs=${REC2CSV_BENCH_PAIRS:-2000}
timed() {  # the preparation before each run, if any
  "$pair_time" "$pairs" "$work" "$@" -- "$work/noop" -- "$binary" RUN1 |
    awk '/^ratio/ { print $2 }'
}
"$binary" "$work/RUN1"
first=$(timed --remove RUN1.csv)
row "wall time, first conversion / do-nothing" "$first" "<= 1.3" "$(verdict "$first" 1.3)"
unchanged=$(timed)
row "wall time, rerun, unchanged / do-nothing" "$unchanged" "<= 1.3" "$(verdict "$unchanged" 1.3)"
changed=$(timed --change RUN1.csv)
row "wall time, rerun, changed / do-nothing" "$changed" "" "-"
plot=$("$pair_time" "$pairs" "$work" --change RUN1.csv -- "$work/noop" -- \
  "$binary" --plot RUN1 | awk '/^ratio/ { print $2 }')
row "wall time, --plot on a changed record / do-nothing" "$plot" "" "-"

rss=$(cd "$work" && /usr/bin/time -f '%M' -o "$work/rss" "$binary" RUN1 && cat "$work/rss")
row "peak resident memory, KiB" "$rss" "<= 1024" "$(verdict "$rss" 1024)"

build/bench/bench/rec2csv_bench --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv \
  2>/dev/null >"$work/bench.csv"
fastest() { awk -F, -v n="\"$1_min\"" '$1 == n { print $3 }' "$work/bench.csv"; }
fast=$(fastest BM_format_scientific)
exact=$(fastest BM_format_scientific_exact)
reference=$(fastest BM_to_chars_scientific_15)
speedup=$(awk -v a="$reference" -v b="$fast" 'BEGIN { printf "%.1f", a / b }')
row "to_chars(15) time / format_scientific time" "$speedup" ">= 10" \
  "$(awk -v s="$speedup" 'BEGIN { print (s >= 10 ? "met" : "MISSED") }')"
row "to_chars(15) time / exact path time" \
  "$(awk -v a="$reference" -v b="$exact" 'BEGIN { printf "%.1f", a / b }')" "" "-"
row "parse_real, ns per number" \
  "$(awk -F, '$1 == "\"BM_parse_real_min\"" { printf "%.1f", $3 / 7 }' "$work/bench.csv")" "" "-"
integer=$(fastest BM_scale_integer)
x87=$(fastest BM_scale_x87)
row "scaling, integer path time / x87 time" \
  "$(awk -v a="$integer" -v b="$x87" 'BEGIN { printf "%.1f", a / b }')" "" "-"
row "build_csv, microseconds per record" \
  "$(awk -F, '$1 == "\"BM_build_csv_min\"" { printf "%.1f", $3 / 1000 }' "$work/bench.csv")" "" "-"

echo
bash bench/batch.sh "$binary" "${REC2CSV_BATCH_RECORDS:-10000}" "$baseline" ||
  failed=1

exit "$failed"
