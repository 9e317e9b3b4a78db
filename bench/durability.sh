#!/usr/bin/env bash
# What flushing each new file before its name costs: BINARY against
# BASELINE (a build that does not flush, such as the commit before), in
# alternating pairs with farm-bench, on loop-mounted ext4, XFS and Btrfs
# over a disk file in FOLDER and on tmpfs. For each: a batch of RECORDS
# records that all change on every run, the first conversion of one record,
# and an unchanged rerun of the batch; prints the ratios of records per
# second (BINARY over BASELINE). Needs root, for the mounts. KINDS picks
# some of the file systems, CASES some of the cases (changed one same),
# RUNS the pairs of each case (7).
# With "floor" for BASELINE, the batch of changed records is timed against
# the floor program (bench/floor.c) made durable at the least cost that
# keeps every file whole, one syncfs per FLOOR_BATCH new files (1000), and
# that floor against itself without the flush; the target is BINARY within
# 1.1 of the durable floor.
#   durability.sh BINARY BASELINE|floor [RECORDS [FOLDER]]
set -euo pipefail
binary=$(realpath "$1")
baseline=$2
[ "$baseline" = floor ] || baseline=$(realpath "$2")
records=${3:-1000}
folder=${4:-/var/tmp}
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "$folder/rec2csv-durability.XXXXXX")
mounted=''
cleanup() {
  [ -z "$mounted" ] || timeout 60 umount "$mounted" || umount -l "$mounted" || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$baseline" = floor ]; then
  cc -O2 -static -o "$work/floor" "$source/bench/floor.c" -lpthread
fi

# Sets up $work/fs on the file system `kind`, with the records' two
# versions and an output folder for each binary.
prepare() {
  local kind=$1
  mkdir -p "$work/fs"
  case $kind in
    tmpfs) mount -t tmpfs -o size=256m rec2csv-bench "$work/fs" ;;
    ext4 | xfs | btrfs)
      rm -f "$work/image"
      truncate -s 1G "$work/image"
      case $kind in
        ext4) timeout 120 mkfs.ext4 -q -F "$work/image" ;;
        xfs) timeout 120 mkfs.xfs -q -f "$work/image" ;;
        btrfs) timeout 120 mkfs.btrfs -q -f "$work/image" >/dev/null ;;
      esac
      # The loop device is detached when the folder is unmounted.
      timeout 120 mount -o loop "$work/image" "$work/fs"
      ;;
  esac
  mounted=$work/fs
  local v r
  for v in 0 1; do
    mkdir "$work/fs/v$v"
    sed "5s/.*/0.$((5 + v))\r/" "$source/examples/RUN1.hdr" >"$work/fs/v$v/h"
    for ((r = 0; r < records; r++)); do
      cp "$work/fs/v$v/h" "$work/fs/v$v/R$r.hdr"
      cp "$source/examples/RUN1.dat" "$work/fs/v$v/R$r.dat"
    done
    rm "$work/fs/v$v/h"
  done
  for side in a b; do
    mkdir "$work/fs/$side" "$work/fs/$side-one" "$work/fs/$side-same"
    echo 0 >"$work/fs/$side.state"
    [ "$baseline" = floor ] ||
      "$binary" -o "$work/fs/$side-same" "$work/fs"/v0/R*.hdr
  done
  if [ "$baseline" = floor ]; then
    for ((r = 0; r < records; r++)); do printf '%s\0' "$work/fs/v0/R$r"; done \
      >"$work/fs/list"
    "$binary" -o "$work/fs/a" "$work/fs"/v0/R*.hdr
    "$work/floor" first "$source/tests/data/RUN1.csv" "$work/fs/list" 1 \
      "$work/fs/b"
  fi
  sync
}

# Times the shell script A against B in pairs; prints farm-bench's lines
# for wall time, the ratio A/B among them.
pair() {
  farm-bench -n "${RUNS:-7}" --timeout 900 --vs "sh -c '$2'" -- sh -c "$1" \
    >"$work/report" 2>&1 || true
  cat "$work/report" >>"$folder/rec2csv-durability.log"
  grep -i 'wall' "$work/report" | sed 's/^/    /'
}

for kind in ${KINDS:-ext4 xfs btrfs tmpfs}; do
  prepare "$kind"
  fs=$work/fs
  echo "== $kind"
  if [ "$baseline" = floor ]; then
    changed='v=$(cat '$fs'/a.state); echo $((1 - v)) >'$fs'/a.state; exec '$binary' -o '$fs'/a '$fs'/v$v/R*.hdr'
    floor="exec $work/floor first $source/tests/data/RUN1.csv $fs/list 1 $fs/b"
    echo "  changed, rec2csv / floor with one syncfs a ${FLOOR_BATCH:-1000} files:"
    pair "$changed" "$floor ${FLOOR_BATCH:-1000}"
    echo "  changed, floor with one syncfs a ${FLOOR_BATCH:-1000} files / floor without a flush:"
    pair "$floor ${FLOOR_BATCH:-1000}" "$floor 0"
    umount "$fs"
    mounted=''
    continue
  fi
  # Every record changes on each run: the versions take turns.
  changed='v=$(cat FS/SIDE.state); echo $((1 - v)) >FS/SIDE.state; exec BIN -o FS/SIDE FS/v$v/R*.hdr'
  one='rm -f FS/SIDE-one/R0.csv; exec BIN -o FS/SIDE-one FS/v0/R0'
  same='exec BIN -o FS/SIDE-same FS/v0/R*.hdr'
  for case in ${CASES:-changed one same}; do
    script=${!case}
    script=${script//FS/$fs}
    a=${script//SIDE/a} b=${script//SIDE/b}
    echo "  $case:"
    pair "${a//BIN/$binary}" "${b//BIN/$baseline}"
  done
  umount "$fs"
  mounted=''
done
