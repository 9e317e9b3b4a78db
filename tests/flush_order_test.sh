#!/usr/bin/env bash
# The order of a run's calls, as strace sees them: no new file gets a name
# (the link of a file without one, or the rename of a temporary name over
# the CSV) before its data was flushed with fdatasync, for first conversions,
# replacements and pictures alike, in a batch, on threads and for a lone
# record, which is named at once; an unchanged record flushes nothing; and
# with --sync each new file without a name is flushed again under a
# temporary name before it takes its own, and each folder that got a new
# name is flushed after the last one.
# Usage: flush_order_test.sh BINARY_DIR SOURCE_DIR
# Exit status 77 (skipped) names what is missing.
set -euo pipefail
bin=$(cd "$1" && pwd)/rec2csv
src=$(cd "$2" && pwd)
source "$src/tests/require.sh"
require strace strace
require python3 python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b" "$work/c"
for d in a b c; do
  for r in A B C; do
    cp "$src/examples/RUN1.hdr" "$work/$d/$r.hdr"
    cp "$src/examples/RUN1.dat" "$work/$d/$r.dat"
  done
done
printf 'an earlier file\n' >"$work/a/B.csv"
printf 'an earlier file\n' >"$work/c/B.csv"

# Runs the converter under strace in $work; the trace goes to $work/trace.
traced() {
  # LeakSanitizer cannot run under a tracer, and stops a sanitized build.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/trace" \
    -e trace=openat,open,creat,write,fdatasync,fsync,linkat,renameat,renameat2,close,dup,fcntl \
    "$bin" "$@" >/dev/null 2>&1) || return 1
}

# Checks the trace: every final name given to a new file follows a flush of
# its data; prints the counts "names flushes folder_flushes", and the count
# of files without a name that took their own without a flush under a
# temporary name since it was linked.
check_trace() {
  python3 - "$work/trace" <<'EOF'
import re, sys
synced_fds, names_of, synced_names, linked = set(), {}, set(), set()
named = flushes = folder_flushes = 0
last_name_line = -1
folder_flush_lines = []
unfinished = {}
# Each opened file's identity, shared by its duplicates, and the files
# linked to a temporary name that no flush has reached since.
file_of, next_file, unflushed_names, late, link_file = {}, 0, set(), 0, {}
for number, line in enumerate(open(sys.argv[1])):
    # A call that another thread's call interrupted in the trace is joined
    # with its end.
    start = re.match(r'(\d+) +(.*) <unfinished \.\.\.>$', line.rstrip())
    if start:
        unfinished[start.group(1)] = start.group(2)
        continue
    end = re.match(r'(\d+) +<\.\.\. \w+ resumed>(.*)', line.rstrip())
    if end and end.group(1) in unfinished:
        line = end.group(1) + ' ' + unfinished.pop(end.group(1)) + end.group(2)
    call = re.match(r'\d+ +(\w+)\((.*)\) += (-?\d+)', line)
    if not call:
        continue
    name, args, result = call.group(1), call.group(2), int(call.group(3))
    if result < 0:
        continue
    if name in ('openat', 'open', 'creat'):
        synced_fds.discard(result)
        next_file += 1
        file_of[result] = next_file
        path = re.search(r'"([^"]*)"', args)
        names_of[result] = path.group(1) if path else ''
        synced_names.discard(names_of[result])
        linked.discard(names_of[result])
        if 'O_DIRECTORY' in args and 'O_RDONLY' in args:
            names_of[result] = '<folder>'
    elif name == 'write':
        fd = int(args.split(',')[0])
        synced_fds.discard(fd)
        synced_names.discard(names_of.get(fd, ''))
    elif name == 'dup' or (name == 'fcntl' and 'F_DUPFD' in args):
        fd = int(args.split(',')[0])
        file_of[result] = file_of.get(fd)
        names_of[result] = names_of.get(fd, '')
    elif name in ('fdatasync', 'fsync'):
        fd = int(args)
        if names_of.get(fd) == '<folder>':
            folder_flushes += 1
            folder_flush_lines.append(number)
        else:
            unflushed_names.discard(file_of.get(fd))
            flushes += 1
            synced_fds.add(fd)
            synced_names.add(names_of.get(fd, ''))
    elif name == 'linkat':
        source = re.search(r'"/proc/self/fd/(\d+)"', args)
        target = re.findall(r'"([^"]*)"', args)[-1]
        if source:
            if int(source.group(1)) not in synced_fds:
                sys.exit(f'named before its flush: {line.strip()}')
            if 'rec2csv-new' in target:
                linked.add(target)
                link_file[target] = file_of.get(int(source.group(1)))
                unflushed_names.add(link_file[target])
            else:
                named += 1
                last_name_line = number
                late += 1
    elif name.startswith('renameat'):
        strings = re.findall(r'"([^"]*)"', args)
        if strings[0] not in synced_names and strings[0] not in linked:
            sys.exit(f'renamed before its flush: {line.strip()}')
        named += 1
        last_name_line = number
        if link_file.get(strings[0]) in unflushed_names:
            late += 1
    elif name == 'close':
        fd = int(args)
        names_of.pop(fd, None)
        synced_fds.discard(fd)
if folder_flush_lines and min(folder_flush_lines) < last_name_line:
    sys.exit('a folder was flushed before its last new name')
print(named, flushes, folder_flushes, late)
EOF
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A first conversion of two records, a replacement and a picture.
traced --plot a/A a/B || fail "the first run failed"
read -r named flushes folders late < <(check_trace)
[ "$named" -eq 4 ] || fail "4 new names expected, $named seen"
[ "$flushes" -ge 4 ] || fail "4 flushes expected, $flushes seen"
[ "$folders" -eq 0 ] || fail "no folder flush without --sync, $folders seen"
cmp "$work/a/A.csv" "$src/tests/data/RUN1.csv" || fail "a/A.csv differs"
cmp "$work/a/B.csv" "$src/tests/data/RUN1.csv" || fail "a/B.csv differs"

# Unchanged: no new name and no flush.
traced --plot a/A a/B || fail "the unchanged run failed"
read -r named flushes folders late < <(check_trace)
[ "$named" -eq 0 ] && [ "$flushes" -eq 0 ] && [ "$folders" -eq 0 ] ||
  fail "an unchanged run named $named, flushed $flushes and $folders folders"

# --sync: each of the two folders that got a new name, once, at the end;
# and none for the folder whose record was unchanged.
traced --sync a/C b/A b/B a/A || fail "the --sync run failed"
read -r named flushes folders late < <(check_trace)
[ "$named" -eq 3 ] || fail "3 new names expected, $named seen"
[ "$folders" -eq 2 ] || fail "2 folder flushes expected, $folders seen"
[ "$late" -eq 0 ] ||
  fail "$late new files took their names without a flush under a temporary one"

# --sync with -r into folders it makes: each folder made is flushed too, as
# a new name in the folder above it.
traced --sync -r -o made/deep b || fail "the --sync run into new folders failed"
read -r named flushes folders late < <(check_trace)
[ "$named" -eq 3 ] || fail "3 new names in made/deep expected, $named seen"
[ "$folders" -eq 3 ] ||
  fail "3 folder flushes expected (., made, made/deep), $folders seen"

# A lone record, without a picture, is flushed and named by itself rather
# than as a batch: its first conversion, and its replacement of an old CSV;
# with --sync, flushed again under a temporary name, and its folder after.
#   name|options|record|folder flushes
lone=(
  "a lone first conversion||c/A|0"
  "a lone replacement||c/B|0"
  "a lone first conversion with --sync|--sync|c/C|1"
  "a lone replacement with --sync|--sync|c/A|1"
)
for c in "${lone[@]}"; do
  IFS='|' read -r name options record expected_folders <<<"$c"
  [[ $name != *replacement* ]] || printf 'an earlier file\n' >"$work/$record.csv"
  # shellcheck disable=SC2086 # the options are words
  traced $options "$record" || fail "$name failed"
  read -r named flushes folders late < <(check_trace) || fail "$name: order"
  [ "$named" -eq 1 ] || fail "$name: 1 new name expected, $named seen"
  [ "$flushes" -ge 1 ] || fail "$name: a flush expected, $flushes seen"
  [ "$folders" -eq "$expected_folders" ] ||
    fail "$name: $expected_folders folder flushes expected, $folders seen"
  [ -z "$options" ] || [ "$late" -eq 0 ] ||
    fail "$name: named without a flush under a temporary name"
  cmp "$work/$record.csv" "$src/tests/data/RUN1.csv" ||
    fail "$name: $record.csv differs"
done

# On threads (-j), each thread's new files wait, are flushed and then named
# as one thread's are: no name before its flush.
mkdir "$work/d"
for r in A B C D E; do
  cp "$src/examples/RUN1.hdr" "$work/d/$r.hdr"
  cp "$src/examples/RUN1.dat" "$work/d/$r.dat"
done
traced -j 2 -r d || fail "the run on threads failed"
read -r named flushes folders late < <(check_trace) || fail "-j: order"
[ "$named" -eq 5 ] || fail "-j: 5 new names expected, $named seen"
[ "$flushes" -ge 5 ] || fail "-j: 5 flushes expected, $flushes seen"
for r in A B C D E; do
  cmp "$work/d/$r.csv" "$src/tests/data/RUN1.csv" || fail "-j: d/$r.csv differs"
done
echo "ok"
