#!/usr/bin/env bash
# A new name refused after the data was flushed, made with strace's fault
# injection: every linkat and renameat of the run fails with EIO. Each
# record of a batch is then reported as not written, with none of the
# messages its conversion would have given had its file been named (the
# overflow report of a record that overflows, and the line naming that
# record), the run fails with the status of a file not written, an old CSV
# keeps its bytes and no temporary file is left.
# Usage: naming_fault_test.sh BINARY_DIR SOURCE_DIR
# Exit status 77 (skipped) names what is missing.
set -euo pipefail
bin=$(cd "$1" && pwd)/rec2csv
src=$(cd "$2" && pwd)
source "$src/tests/require.sh"
require strace strace

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! strace -f -qq -o /dev/null -e inject=linkat:error=EIO true 2>/dev/null; then
  echo "skipped: strace cannot trace and inject faults here" >&2
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The cases: a name, the records' base names, the records that overflow and
# those with an old CSV. Each record is the example, or one whose x_origin
# overflows.
cases=(
  "a first conversion and an overflowing replacement|A B|B|B"
  "an overflowing first conversion and a replacement|A B|A|B"
  "two overflowing replacements|A B|A B|A B"
)
old_csv='an earlier file'
for c in "${cases[@]}"; do
  IFS='|' read -r name records overflowing replaced <<<"$c"
  rm -rf "$work/run"
  mkdir "$work/run"
  expected_out=
  for r in $records; do
    cp "$src/examples/RUN1.dat" "$work/run/$r.dat"
    cp "$src/examples/RUN1.hdr" "$work/run/$r.hdr"
    expected_out+="ERROR: can't write file $r.csv"$'\n'
  done
  for r in $overflowing; do
    printf 'a\nb\nc\n1e309\n0\n0\n0\n512\n128\n' >"$work/run/$r.hdr"
  done
  for r in $replaced; do
    printf '%s\n' "$old_csv" >"$work/run/$r.csv"
  done
  # Without the fault the overflow is reported, so its absence below is the
  # naming's doing.
  mkdir "$work/plain"
  cp "$work/run/"* "$work/plain/"
  status=0
  # shellcheck disable=SC2086
  (cd "$work/plain" && ASAN_OPTIONS=detect_leaks=0 "$bin" $records \
    >"$work/out" 2>"$work/err") || status=$?
  [ "$status" -eq 132 ] || fail "$name: without the fault, status $status"
  grep -q "overflow" "$work/err" || fail "$name: without the fault, no report"
  rm -rf "$work/plain"

  status=0
  # LeakSanitizer cannot run under a tracer, and stops a sanitized build.
  # shellcheck disable=SC2086
  (cd "$work/run" && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null \
    -e inject=linkat,renameat,renameat2:error=EIO \
    "$bin" $records >"$work/out" 2>"$work/err") || status=$?
  [ "$status" -eq 1 ] || fail "$name: status $status, 1 expected"
  [ "$(cat "$work/out")"$'\n' = "$expected_out" ] ||
    fail "$name: stdout was: $(cat "$work/out")"
  [ ! -s "$work/err" ] || fail "$name: stderr was: $(cat "$work/err")"
  for r in $records; do
    case " $replaced " in
      *" $r "*)
        [ "$(cat "$work/run/$r.csv")" = "$old_csv" ] ||
          fail "$name: $r.csv lost its old bytes"
        ;;
      *) [ ! -e "$work/run/$r.csv" ] || fail "$name: $r.csv was made" ;;
    esac
  done
  left=$(find "$work/run" -name '*rec2csv*')
  [ -z "$left" ] || fail "$name: left behind: $left"
done
echo "ok"
