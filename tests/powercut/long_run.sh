#!/usr/bin/env bash
# The long run of power cuts, made by hand before a release: each file
# system on each kind of disk, without and with --sync, CUTS cuts each, JOBS
# guests at a time. Prints each run's summary and fails where one failed.
# Usage: long_run.sh BINARY_DIR SOURCE_DIR [CUTS] [JOBS]
set -uo pipefail
bin=$1 src=$2 cuts=${3:-30} jobs=${4:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
runs=()
for fs in ext4 xfs btrfs; do
  for row in direct "direct sync" forgetful "forgetful sync" slow "slow sync" \
    failing "failing sync"; do
    runs+=("$fs $row")
  done
done
run() {
  local words=($1) log
  log="$out/$(echo "$1" | tr ' ' _)"
  if bash "$src/tests/powercut/powercut.sh" "$bin" "$src" "${words[0]}" \
    "$cuts" "${words[@]:1}" >"$log" 2>&1; then
    echo "ok    $(tail -n 1 "$log")"
  else
    echo "FAIL  $1:"
    tail -n 20 "$log"
    return 1
  fi
}
failed=0 running=0
for r in "${runs[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run "$r" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
