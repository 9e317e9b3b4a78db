#!/usr/bin/env bash
# Converts a batch of records (copies of the example with varied headers,
# made here) with the old recipe, one process per record, and with the
# README's, many records per process, in alternating pairs; prints records
# per second for both and their ratio, for a first conversion and a rerun,
# and checks that both recipes write identical CSV files.
#   batch.sh BINARY [RECORDS]   (exits 1 when the ratio is below 8)
set -euo pipefail
binary=$1 records=${2:-10000}
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/records"
for ((i = 0; i < records; i++)); do
  name=$(printf '%s/records/r%05d' "$work" "$i")
  printf 'record %d\r\nbatch\r\n\r\n%d.5\r\n0.%04d\r\n%de-6\r\n0.0%d\r\n512\r\n128\r\n' \
    "$i" "$((i % 1000))" "$i" "$((1 + i % 7))" "$((1 + i % 9))" >"$name.hdr"
  cp "$source/examples/RUN1.dat" "$name.dat"
done

names() { find "$work/records" -name '*.hdr' -print0 | sed -z 's/\.hdr$//'; }
old() { names | xargs -0 -n 1 -P "$(nproc)" "$binary"; }
new() { names | xargs -0 -n 256 -P "$(nproc)" "$binary" --; }
digest() { find "$work/records" -name '*.csv' -print0 | sort -z | xargs -0 cat | md5sum; }
seconds() {  # the recipe; prints the seconds it took
  local start=$EPOCHREALTIME
  "$@"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}

failed=0
for case in first rerun; do
  best_old=999999 best_new=999999
  for pair in 1 2 3; do
    for recipe in old new; do
      [ "$case" = first ] && find "$work/records" -name '*.csv' -delete
      t=$(seconds "$recipe")
      sum=$(digest)
      if [ "$recipe" = old ]; then
        old_sum=$sum
        best_old=$(awk -v a="$t" -v b="$best_old" 'BEGIN { print (a < b ? a : b) }')
      else
        [ "$sum" = "$old_sum" ] || { echo "the recipes' CSV files differ"; exit 1; }
        best_new=$(awk -v a="$t" -v b="$best_new" 'BEGIN { print (a < b ? a : b) }')
      fi
    done
  done
  awk -v n="$records" -v o="$best_old" -v w="$best_new" -v c="$case" 'BEGIN {
    printf "batch of %d, %s: one process per record %.0f records/s, 256 per process %.0f records/s, ratio %.1f\n",
      n, c, n / o, n / w, o / w }'
  ratio=$(awk -v o="$best_old" -v w="$best_new" 'BEGIN { printf "%.1f", o / w }')
  awk -v r="$ratio" 'BEGIN { exit !(r >= 8) }' || failed=1
done
# The cost of a record inside one process, as a rerun of an unchanged one.
printf '%s\n' "$work"/records/*.hdr | sed 's/\.hdr$//' >"$work/list"
t=$(seconds xargs -a "$work/list" -d '\n' -n "$records" "$binary" --)
awk -v t="$t" -v n="$records" 'BEGIN {
  printf "one process, unchanged records: %.1f microseconds per record\n", t / n * 1e6 }'
echo "identical CSV files from both recipes"
exit "$failed"
