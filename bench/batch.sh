#!/usr/bin/env bash
# Converts a batch of records (copies of the example with varied headers,
# made here) with the old recipe, one process per record, and with the
# README's, many records per process, in alternating pairs; prints records
# per second for both and their ratio, for a first conversion and a rerun,
# and checks that both recipes write identical CSV files.
#
# Given a second binary, the one before the texts were kept from one record
# to the next, it then times both inside one process over the whole batch,
# in alternating pairs: unchanged records sharing their scaling (the four
# values; each record has samples of its own), first conversions of those,
# and unchanged records whose values all differ; and checks that both write
# the same bytes in every case.
#   batch.sh BINARY [RECORDS [BASELINE]]   (exits 1 when a target is missed)
set -euo pipefail
binary=$1 records=${2:-10000} baseline=${3:-}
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
echo "identical CSV files from both recipes"
[ -n "$baseline" ] || exit "$failed"

# Records sharing their scaling: one header's values, the text lines and the
# samples their own (the example's codes shifted by 0 to 15).
mkdir "$work/shared"
for ((v = 0; v < 16; v++)); do
  perl -e 'local $/; my $s = <STDIN>; $s =~ s/(.)/chr((ord($1) + $ARGV[0]) % 256)/ges; print $s' \
    "$v" <"$source/examples/RUN1.dat" >"$work/variant$v"
done
for ((i = 0; i < records; i++)); do
  name=$(printf '%s/shared/s%05d' "$work" "$i")
  printf 'record %d\r\nshared\r\n\r\n0.5\r\n0.25\r\n1e-6\r\n0.02\r\n512\r\n128\r\n' "$i" >"$name.hdr"
  names_of[i % 16]+="$name.dat"$'\n'
done
for ((v = 0; v < 16; v++)); do
  mapfile -t files < <(printf '%s' "${names_of[v]}")
  tee -- "${files[@]}" <"$work/variant$v" >/dev/null
done

# One process for the whole batch: bash passes the names itself, as xargs
# would split them into processes of 128 KiB of arguments.
mapfile -t varied < <(printf '%s\n' "$work"/records/*.hdr | sed 's/\.hdr$//')
mapfile -t shared < <(printf '%s\n' "$work"/shared/*.hdr | sed 's/\.hdr$//')
one_process() {  # binary, the name of the array of base names
  local -n list=$2
  "$1" -- "${list[@]}"
}
in_digest() { find "$work/$1" -name '*.csv' -print0 | sort -z | xargs -0 cat | md5sum; }
# case name, folder, array of its names, first or rerun, target: prints the
# figures and the verdict
in_process() {
  local label=$1 folder=$2 names=$3 kind=$4 target=$5 pair t_new t_old sum ratios=()
  local best_new=999999 best_old=999999 expected=
  for pair in 1 2 3 4 5; do
    for which in old new; do
      [ "$kind" = first ] && find "$work/$folder" -name '*.csv' -delete
      if [ "$which" = old ]; then
        t_old=$(seconds one_process "$baseline" "$names")
        best_old=$(awk -v a="$t_old" -v b="$best_old" 'BEGIN { print (a < b ? a : b) }')
      else
        t_new=$(seconds one_process "$binary" "$names")
        best_new=$(awk -v a="$t_new" -v b="$best_new" 'BEGIN { print (a < b ? a : b) }')
      fi
      sum=$(in_digest "$folder")
      [ -n "$expected" ] || expected=$sum
      [ "$sum" = "$expected" ] || { echo "$label: the CSV files differ from the baseline's"; exit 1; }
    done
    ratios+=("$(awk -v a="$t_new" -v b="$t_old" 'BEGIN { printf "%.3f", a / b }')")
  done
  local median low high
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n 3p)
  low=$(printf '%s\n' "${ratios[@]}" | sort -n | head -n 1)
  high=$(printf '%s\n' "${ratios[@]}" | sort -n | tail -n 1)
  local verdict
  verdict=$(awk -v n="$best_new" -v o="$best_old" -v m="$median" -v c="$records" -v t="$target" 'BEGIN {
    us = n / c * 1e6
    if (t == "half") ok = (us <= 25 || n / o <= 0.5)
    else if (t == "0.7") ok = (n / o <= 0.7)
    else ok = (m <= 1.05)
    print (ok ? "met" : "MISSED") }')
  awk -v n="$best_new" -v o="$best_old" -v c="$records" -v l="$label" -v m="$median" \
    -v lo="$low" -v hi="$high" -v t="$target" -v v="$verdict" 'BEGIN {
    target = (t == "half" ? "at most 25 us or 0.5" : t == "0.7" ? "at most 0.7" : "no slower (median at most 1.05)")
    printf "one process, %s: %.1f microseconds a record, before the kept texts %.1f; ratio %.2f (pairs %.2f to %.2f, median %.2f); target %s: %s\n",
      l, n / c * 1e6, o / c * 1e6, n / o, lo, hi, m, target, v }'
  [ "$verdict" = met ] || failed=1
}
one_process "$baseline" shared
in_process "unchanged records sharing their scaling" shared shared rerun half
in_process "first conversions sharing their scaling" shared shared first 0.7
find "$work/records" -name '*.csv' -delete
one_process "$baseline" varied
in_process "unchanged records whose values all differ" records varied rerun same
echo "identical CSV files from both binaries in every case"
exit "$failed"
