#!/usr/bin/env bash
# Every name a run reaches goes through the one resolver: as strace sees a
# table of runs (one record, -r, -r -o, --files0-from, --failed, --report,
# --plot, -j, the library's read_many and find, and find's names read, the
# Slurm job script), each call that opens, makes, links, renames or removes
# a name gives it as one part under a folder's handle, never following a
# link there, or as a path that openat2() resolves following no link at
# all. Only the process's own descriptors in
# /proc/self and the root folder, where a resolution starts, are named
# otherwise.
# Usage: trace_test.sh BINARY_DIR SOURCE_DIR NAMES_PROGRAM
# Exit status 77 (skipped) names what is missing.
set -euo pipefail
bin=$(cd "$1" && pwd)/rec2csv
src=$(cd "$2" && pwd)
names=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
source "$src/tests/require.sh"
require strace strace
require python3 python3
require readelf binutils
# A converter linked dynamically (the sanitizers' build, libc++'s) has the
# runtime linker open its libraries by path before main: those calls are
# the system's, and are left out of its traces.
dynamic=false
if readelf -l "$bin" | grep -q INTERP; then dynamic=true; fi
# LeakSanitizer cannot run under a tracer, and fails the run that it would
# check: the sanitizers' build runs traced without it.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

lay_out() {  # a fresh tree: d/A, d/sub/S and the list of both
  rm -rf "$work/t"
  mkdir -p "$work/t/d/sub" "$work/t/fails"
  cp "$src/examples/RUN1.hdr" "$work/t/d/A.hdr"
  cp "$src/examples/RUN1.dat" "$work/t/d/A.dat"
  cp "$src/examples/RUN1.hdr" "$work/t/d/sub/S.hdr"
  cp "$src/examples/RUN1.dat" "$work/t/d/sub/S.dat"
  printf 'd/A\0d/sub/S\0' >"$work/t/list"
}

# The calls that take a name and would follow a link or make, link, rename
# or remove one.
calls=open,openat,openat2,creat,mkdir,mkdirat,link,linkat,symlink,symlinkat
calls=$calls,rename,renameat,renameat2,unlink,unlinkat,rmdir,mknod,mknodat

check_trace() {  # trace file [writes]; prints each call that breaks the rule
  python3 - "$@" <<'PY'
import re, sys
bad = 0
# A script's programs open their own libraries and the system's files by
# path; for a script, only the calls that write, make, link, rename or
# remove count, and the system's devices are left out.
writes_only = len(sys.argv) > 2
for line in open(sys.argv[1]):
    m = re.match(r'^(\w+)\((.*)\)\s+=', line)
    if not m:
        continue
    call, args = m.groups()
    if writes_only:
        if call in ('open', 'openat', 'openat2', 'creat') and not re.search(
                r'O_WRONLY|O_RDWR|O_CREAT', args):
            continue
        if re.search(r'"/dev/(null|tty|std\w+|fd/\d+)"', args) or '= -1 ENOENT' in line:
            continue
    names = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
    ok = True
    for name in names:
        if name in ('', '.', '..', '/') or name.startswith('/proc/self/'):
            continue
        # One part under a handle; several only where openat2 follows no
        # link at all.
        if '/' in name.rstrip('/') and not (
                call == 'openat2' and 'RESOLVE_NO_SYMLINKS' in args
                and 'RESOLVE_NO_MAGICLINKS' in args):
            ok = False
    if call in ('open', 'openat', 'creat'):
        name = names[0] if names else ''
        follows = ('O_NOFOLLOW' not in args and 'O_TMPFILE' not in args
                   and not ('O_CREAT' in args and 'O_EXCL' in args))
        if follows and name not in ('.', '..', '/') \
                and not name.startswith('/proc/self/'):
            ok = False
    if call == 'openat2' and 'RESOLVE_NO_SYMLINKS' not in args \
            and 'O_NOFOLLOW' not in args:
        ok = False
    if call == 'linkat' and 'AT_SYMLINK_FOLLOW' in args \
            and not (names and names[0].startswith('/proc/self/fd/')):
        ok = False
    if not ok:
        bad += 1
        sys.stdout.write('  ' + line)
sys.exit(1 if bad else 0)
PY
}

traced() {  # file, then the command: the calls of all its threads, each whole
  local file=$1
  shift
  rm -f "$file" "$file".*
  # A case run `again` traces its second run, over the first one's outputs.
  if [ -n "${again-}" ]; then (cd "$work/t" && "$@" >/dev/null 2>&1) || true; fi
  (cd "$work/t" && strace -ff -qq -e trace="$calls" -o "$file" "$@" \
    >"$work/out" 2>&1) || true
  cat "$file".* >"$file"
  if [ "$dynamic" = true ]; then
    grep -vE '^openat\(AT_FDCWD, "(/etc/ld\.so\.cache|/[^"]*/lib[^"/]*\.so(\.[0-9]+)*)", O_RDONLY\|O_CLOEXEC\) = ([0-9]+|-1 ENOENT .*)$' \
      "$file" >"$file.run" || true
    mv "$file.run" "$file"
  fi
}

failed=0
run_case() {  # name, then the command and its arguments
  local name=$1
  shift
  lay_out
  traced "$work/trace" "$@"
  if ! check_trace "$work/trace" >"$work/broken"; then
    echo "FAIL: $name: names resolved outside the rule:"
    cat "$work/broken"
    failed=1
  elif ! grep -q . "$work/trace"; then
    echo "FAIL: $name: nothing traced"
    failed=1
  else
    echo "ok: $name ($(wc -l <"$work/trace") calls)"
  fi
}

run_case "one record" "$bin" d/A
run_case "-r" "$bin" -r d
run_case "-r -o" "$bin" -r -o out d
run_case "-o into a folder below" "$bin" -o fails/out d/sub/S
run_case "--files0-from" "$bin" --files0-from list
run_case "--failed" "$bin" --failed fails/failed d/A missing
run_case "--report" "$bin" --report=fails/report.csv d/A missing
run_case "--plot" "$bin" --plot d/A d/sub/S
run_case "-j" "$bin" -j 3 d/A d/sub/S
again=1 run_case "-r -j --plot, each output replaced" "$bin" -r -j 2 --plot d
# The library's host opens its own libraries by path before it starts; the
# trace counts from the library's first name.
library_case() {
  local name=$1
  shift
  lay_out
  traced "$work/all" "$@"
  sed -n '/"d[/"]/,$p' "$work/all" >"$work/trace.lib"
  if ! check_trace "$work/trace.lib" >"$work/broken"; then
    echo "FAIL: $name: names resolved outside the rule:"
    cat "$work/broken"
    failed=1
  elif ! grep -q . "$work/trace.lib"; then
    echo "FAIL: $name: nothing traced"
    failed=1
  else
    echo "ok: $name ($(wc -l <"$work/trace.lib") calls)"
  fi
}
library_case "the library's read_many" "$names" read-many d/A d/sub/S
# A task of the Slurm job script, with its own log, writes its state in the
# folder it checked, by names of one part, and makes its files new.
lay_out
traced "$work/slurm" env SLURM_ARRAY_TASK_ID=0 REC2CSV="$bin" \
  bash "$src/contrib/slurm/rec2csv-array.sbatch" --log list
if ! check_trace "$work/slurm" writes >"$work/broken"; then
  echo "FAIL: the Slurm job script: names written outside the rule:"
  cat "$work/broken"
  failed=1
elif [ "$(cat "$work/t/list.tasks/0.status" 2>/dev/null)" != 0 ]; then
  echo "FAIL: the Slurm job script: its task did not end with status 0"
  failed=1
else
  echo "ok: the Slurm job script ($(grep -cE 'O_WRONLY|O_RDWR|O_CREAT|mkdir|link|rename|unlink' "$work/slurm") calls)"
fi
library_case "the library's find" "$names" find d
library_case "find's names read by read_many" "$names" find-read d
exit "$failed"
