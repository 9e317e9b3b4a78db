#!/usr/bin/env bash
# Conversions on real file systems, mounted here by root in a folder of the
# test's own and unmounted by a trap: a small tmpfs, a loop ext4, FAT through
# FUSE (no permission bits, no owners, no hard links, no O_TMPFILE) and
# bindfs (no O_TMPFILE). On each: a first conversion, a replacement and an
# unchanged rerun, with and without --plot, each taking a killed run's
# temporary name; runs replacing one CSV at once; on bindfs, an old CSV's
# ACL that a mount reads but will not set; then the file system filled to
# the last byte, where a changed record keeps its old CSV whole, by the
# new-file way and in place.
# Usage: filesystems_test.sh BINARY_DIR SOURCE_DIR tmpfs|ext4|fat|bindfs
# Exit status 77 (skipped) names what is missing.
set -euo pipefail
bin=$(cd "$1" && pwd)/rec2csv
src=$(cd "$2" && pwd)
kind=$3
source "$src/tests/require.sh"

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "mounting file systems needs root"
require setpriv util-linux
require mount mount
case $kind in
  ext4) require mkfs.ext4 e2fsprogs ;;
  fat)
    require fusefat fusefat
    require mkfs.fat dosfstools
    ;;
  bindfs)
    require bindfs bindfs
    require python3 python3
    ;;
esac
case $kind in
  fat | bindfs) [ -c /dev/fuse ] || skip "no /dev/fuse on this machine" ;;
esac

work=$(mktemp -d)
chmod 0755 "$work"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Mounts the file system of this test at $work/fs.
mkdir "$work/fs"
case $kind in
  tmpfs)
    mount -t tmpfs -o size=1m,mode=0755 rec2csv-test "$work/fs" ||
      skip "this machine lets no tmpfs be mounted"
    ;;
  ext4)
    truncate -s 8M "$work/image"
    mkfs.ext4 -q -m 0 "$work/image"
    mount -o loop "$work/image" "$work/fs" ||
      skip "this machine lets no loop device be mounted"
    ;;
  fat)
    truncate -s 1M "$work/image"
    mkfs.fat "$work/image" >/dev/null
    fusefat -o rw+ "$work/image" "$work/fs" >/dev/null 2>&1 ||
      skip "this machine lets no FUSE file system be mounted"
    ;;
  bindfs)
    mkdir "$work/under"
    mount -t tmpfs -o size=1m,mode=0755 rec2csv-test "$work/under" ||
      skip "this machine lets no tmpfs be mounted"
    mounted+=("$work/under")
    bindfs "$work/under" "$work/fs" ||
      skip "this machine lets no FUSE file system be mounted"
    ;;
esac
mounted+=("$work/fs")
fs=$work/fs
chmod 0755 "$fs" 2>/dev/null || true

failures=0
fail() {
  echo "FAILED on $kind: $*"
  failures=$((failures + 1))
}
golden=$src/tests/data/RUN1.csv
picture=$src/docs/RUN1.svg

# Runs the converter in the file system with the arguments given; the
# status, standard output and error stream in $status, $out and $err.
convert() {
  set +e
  out=$(cd "$fs" && "$bin" "$@" 2>"$work/err")
  status=$?
  set -e
  err=$(cat "$work/err")
}

expect() {  # what, status, output, error stream
  [ "$status" = "$2" ] || fail "$1: status $status, expected $2"
  [ "$out" = "$3" ] || fail "$1: output '$out', expected '$3'"
  [ "$err" = "$4" ] || fail "$1: error stream '$err', expected '$4'"
  local left
  left=$(find "$fs" -name '*rec2csv-*' | head -n 3)
  [ -z "$left" ] || fail "$1: left $left"
}

same() {  # what, file, expected file
  cmp -s "$2" "$3" || fail "$1: $(basename "$2") is not $(basename "$3")"
}

# A killed run's temporary names, which the next run takes away.
killed_run() {
  echo partial >"$fs/.RUN1.csv.rec2csv-new"
  echo partial >"$fs/.RUN1.svg.rec2csv-new"
}

cp "$src/examples/RUN1.hdr" "$src/examples/RUN1.dat" "$fs/"

killed_run
convert --plot RUN1
expect "first conversion with --plot" 0 "" ""
same "first conversion" "$fs/RUN1.csv" "$golden"
same "first conversion" "$fs/RUN1.svg" "$picture"

echo "an earlier text" >"$fs/RUN1.csv"
chmod 0640 "$fs/RUN1.csv" 2>/dev/null || true
mode=$(stat -c %a "$fs/RUN1.csv")
killed_run
convert RUN1
expect "replacement without --plot" 0 "" ""
same "replacement" "$fs/RUN1.csv" "$golden"
same "replacement leaves the picture" "$fs/RUN1.svg" "$picture"
[ "$(stat -c %a "$fs/RUN1.csv")" = "$mode" ] ||
  fail "replacement: mode $(stat -c %a "$fs/RUN1.csv"), expected $mode"

inode=$(stat -c %i "$fs/RUN1.csv")
touch -d '2001-01-01' "$fs/RUN1.csv"
killed_run
convert --plot RUN1
expect "unchanged rerun with --plot" 0 "" ""
same "unchanged rerun" "$fs/RUN1.csv" "$golden"
[ "$(stat -c %Y "$fs/RUN1.csv")" -gt 1000000000 ] &&
  [ "$(stat -c %Y "$fs/RUN1.csv")" -gt "$(date -d 2001-01-02 +%s)" ] ||
  fail "unchanged rerun: the CSV kept its old time"
# FUSE file systems may give a file a new number when it is looked up anew.
if [ "$kind" != fat ]; then
  [ "$(stat -c %i "$fs/RUN1.csv")" = "$inode" ] ||
    fail "unchanged rerun: the CSV was rewritten"
fi

convert RUN1
expect "unchanged rerun without --plot" 0 "" ""

# Two records whose CSVs meet in one file of the output directory: where
# the file system takes RUN1.csv and run1.csv as one file (FAT), the second
# record fails and the first one's CSV stays; elsewhere both are written.
mkdir "$fs/a" "$fs/b" "$fs/out"
cp "$src/examples/RUN1.hdr" "$fs/b/run1.hdr"
cp "$src/examples/RUN1.dat" "$fs/b/run1.dat"
printf 'other\r\n\r\n\r\n5\r\n1\r\n0.25\r\n-3\r\n512\r\n128\r\n' >"$fs/a/RUN1.hdr"
cp "$src/examples/RUN1.dat" "$fs/a/RUN1.dat"
convert -o out b/run1 a/RUN1
if [ "$kind" = fat ]; then
  expect "names that meet in one file" 1 \
    "ERROR: can't write file out/RUN1.csv" ""
  same "names that meet in one file keep the first CSV" "$fs/out/run1.csv" \
    "$golden"
else
  expect "names that differ in case" 0 "" ""
  same "names that differ in case" "$fs/out/run1.csv" "$golden"
  cmp -s "$fs/out/RUN1.csv" "$golden" &&
    fail "names that differ in case: one CSV for both"
fi
rm -rf "$fs/a" "$fs/b" "$fs/out"

# Runs replacing one CSV at once, with two versions of it: every run
# succeeds, nothing is left, and the CSV is one version whole. FUSE FAT says
# a file opened as another run renames over it is gone, so 1 run in some
# 1,500 failed there before such a run opened the name again; Debian 13's
# refuses a rename over a file that no one holds open, which failed 2 runs
# in 5 before a run held the file a rename had just put there. The records
# stay outside, since FUSE FAT reads wrong bytes now and then while several
# runs read one file. Bounded rounds, no timing.
mkdir "$work/a" "$work/b" "$fs/out"
cp "$src/examples/RUN1.hdr" "$src/examples/RUN1.dat" "$work/a/"
cp "$src/examples/RUN1.hdr" "$work/b/"
{ printf '\201'; tail -c +2 "$src/examples/RUN1.dat"; } >"$work/b/RUN1.dat"
convert -o "$fs/out" "$work/b/RUN1"
expect "the second version" 0 "" ""
cp "$fs/out/RUN1.csv" "$work/second.csv"
cmp -s "$work/second.csv" "$golden" && fail "the second version is the first"
failed=0
for round in $(seq 1 100); do
  pids=()
  for run in 1 2 3 4 5; do
    "$bin" -o "$fs/out" "$work/a/RUN1" >>"$work/at-once" 2>&1 &
    pids+=($!)
    "$bin" -o "$fs/out" "$work/b/RUN1" >>"$work/at-once" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=$((failed + 1))
  done
done
[ "$failed" = 0 ] ||
  fail "runs at once: $failed of 1000 failed: $(sort -u "$work/at-once")"
left=$(find "$fs" -name '*rec2csv-*' | head -n 3)
[ -z "$left" ] || fail "runs at once: left $left"
cmp -s "$fs/out/RUN1.csv" "$golden" ||
  same "runs at once" "$fs/out/RUN1.csv" "$work/second.csv"
rm -rf "$work/a" "$work/b" "$fs/out"

# Where the file system reads an old CSV's ACL but sets none on a new file
# (bindfs --xattr-ro), the replacement is refused and the old CSV stays
# whole, ACL and all; a CSV without an ACL is replaced there as anywhere.
if [ "$kind" = bindfs ]; then
  # Sets on the file the POSIX ACL that lets its owner read and write, the
  # user 61501 read and no one else anything, or prints the file's ACL.
  acl() {  # set|get, file
    python3 - "$@" <<'EOF'
import os, struct, sys
name = "system.posix_acl_access"
if sys.argv[1] == "set":
    entries = [(1, 6, 0xFFFFFFFF), (2, 4, 61501), (4, 0, 0xFFFFFFFF),
               (0x10, 4, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)]
    value = struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", *entry) for entry in entries)
    os.chmod(sys.argv[2], 0o600)
    os.setxattr(sys.argv[2], name, value)
else:
    print(os.getxattr(sys.argv[2], name).hex())
EOF
  }
  mkdir "$work/under/shared" "$work/ro"
  bindfs --xattr-ro "$work/under/shared" "$work/ro"
  mounted+=("$work/ro")
  cp "$src/examples/RUN1.hdr" "$src/examples/RUN1.dat" "$work/ro/"
  echo "an earlier text" >"$work/ro/RUN1.csv"
  cp "$work/ro/RUN1.csv" "$work/earlier.csv"
  acl set "$work/under/shared/RUN1.csv"
  access=$(acl get "$work/ro/RUN1.csv")
  inode=$(stat -c %i "$work/under/shared/RUN1.csv")
  convert "$work/ro/RUN1"
  expect "an ACL that cannot be carried over" 1 \
    "ERROR: can't write file $work/ro/RUN1.csv" ""
  same "an ACL that cannot be carried over keeps the old CSV" \
    "$work/ro/RUN1.csv" "$work/earlier.csv"
  [ "$(acl get "$work/under/shared/RUN1.csv")" = "$access" ] &&
    [ "$(stat -c %i "$work/under/shared/RUN1.csv")" = "$inode" ] ||
    fail "an ACL that cannot be carried over: the old CSV changed"
  [ -z "$(find "$work/under/shared" -name '*rec2csv-*')" ] ||
    fail "an ACL that cannot be carried over: a temporary file stays"
  rm "$work/ro/RUN1.csv"
  echo "an earlier text" >"$work/ro/RUN1.csv"
  convert "$work/ro/RUN1"
  expect "no ACL to carry over" 0 "" ""
  same "no ACL to carry over" "$work/ro/RUN1.csv" "$golden"
  umount "$work/ro"
  unset 'mounted[-1]'
  rm -rf "$work/under/shared"
fi

# Full to the last byte: a changed record keeps its old CSV whole.
cp "$src/examples/RUN1.hdr" "$fs/other.hdr"
printf 'changed\r\n\r\n\r\n5\r\n1\r\n0.25\r\n-3\r\n512\r\n128\r\n' >"$fs/RUN1.hdr"
# Fills the file system to the last byte: the free blocks it reports, then
# byte by byte where the last block has room (FUSE FAT spins on appends
# past its last cluster, and its blocks are whole clusters anyway).
fill_up() {
  local blocks size
  size=$(stat -f -c %S "$fs")
  rm -f "$fs/fill"
  if [ "$kind" = fat ]; then
    # FUSE FAT counts the clusters of removed files as free only once it
    # reads the table anew.
    umount "$fs"
    fusefat -o rw+ "$work/image" "$fs" >/dev/null 2>&1
  fi
  blocks=$(stat -f -c %a "$fs")
  timeout 60 dd if=/dev/zero of="$fs/fill" bs="$size" count="$blocks" \
    2>/dev/null || true
  if [ "$kind" != fat ]; then
    timeout 60 dd if=/dev/zero of="$fs/fill" bs=1 oflag=append conv=notrunc \
      2>/dev/null || true
  fi
}
fill_up
# FUSE FAT, mounted again, may give the header rewritten above back as
# NULs (Debian 12's does, now and then; Debian 13's has not been seen to),
# which the conversion warns of: that warning is the file system's doing.
zeros_warning="rec2csv: warning: RUN1.hdr, line 1: longer than 79 bytes; the rest is read as line 2"
convert RUN1
[ "$kind" != fat ] || err=${err#"$zeros_warning"}
expect "full disk" 1 "ERROR: can't write file RUN1.csv" ""
same "full disk keeps the old CSV" "$fs/RUN1.csv" "$golden"

# In place, as a user who may write the CSV but not its directory: the new
# length cannot be reserved, so the old CSV stays whole.
# A short old CSV needs blocks for the longer new text.
user=61502
if [ "$kind" != fat ]; then
  echo "an earlier text" >"$fs/RUN1.csv"
  cp "$fs/RUN1.csv" "$work/short.csv"
  fill_up
  chown "$user:$user" "$fs/RUN1.csv"
  chmod 0644 "$fs/RUN1.csv"
  as_user() { setpriv --reuid=$user --regid=$user --clear-groups "$@"; }
  set +e
  out=$(cd "$fs" && as_user "$bin" RUN1 2>"$work/err")
  status=$?
  set -e
  err=$(cat "$work/err")
  expect "full disk, in place" 1 "ERROR: can't write file RUN1.csv" ""
  same "full disk, in place, keeps the old CSV" "$fs/RUN1.csv" "$work/short.csv"
  rm -f "$fs/fill"
  inode=$(stat -c %i "$fs/RUN1.csv")
  set +e
  out=$(cd "$fs" && as_user "$bin" RUN1 2>"$work/err")
  status=$?
  set -e
  err=$(cat "$work/err")
  if [ "$kind" = bindfs ]; then
    # bindfs reserves no space, so nothing is written in place there.
    expect "in place, with room, unreserved" 1 \
      "ERROR: can't write file RUN1.csv" ""
    same "in place, unreserved, keeps the old CSV" "$fs/RUN1.csv" \
      "$work/short.csv"
  else
    expect "in place, with room" 0 "" ""
    [ "$(stat -c %i "$fs/RUN1.csv")" = "$inode" ] ||
      fail "in place: the CSV is a new file"
    cmp -s "$fs/RUN1.csv" "$work/short.csv" &&
      fail "in place: the CSV is the old one"
  fi
fi
rm -f "$fs/fill"
convert RUN1
[ "$kind" != fat ] || err=${err#"$zeros_warning"}
expect "room again" 0 "" ""
cmp -s "$fs/RUN1.csv" "$golden" && fail "room again: the CSV is the old one"
[ "$(wc -c <"$fs/RUN1.csv")" -gt 10000 ] || fail "room again: no new CSV"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures on $kind"
  exit 1
fi
echo "$kind: first conversion, replacement, unchanged reruns, names that meet, runs at once, full disk: all as expected"
