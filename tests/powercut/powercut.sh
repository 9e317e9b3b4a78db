#!/usr/bin/env bash
# Power cuts: a minimal guest (this machine's Debian kernel, an initramfs of
# busybox, the static rec2csv and the kernel modules it needs) converts 200
# records pass after pass onto one virtual disk holding the file system
# under test, while this script kills the emulator at random moments. Each
# next boot checks that every CSV and picture is one of the complete
# versions (with --sync, that of the last pass that returned 0, or of the
# one after it) and that a run takes every leftover temporary name away; a
# last boot checks the state of the last cut.
# The disk is one of these kinds:
#   direct     the disk file, each completed write written straight through;
#   forgetful  a drive that keeps writes in a volatile cache until the guest
#              flushes it, and loses them at the cut (nbdkit's cache filter);
#   slow       the same with every write taking its time, so that data is
#              still on its way when the file system commits (delay filter);
#   failing    the forgetful drive failing writes for a few seconds of the
#              loop (error filter): every failure must be a refusal to write
#              the file, and nothing may be lost.
# Usage: powercut.sh BINARY_DIR SOURCE_DIR ext4|xfs|btrfs [CUTS] [sync] [KIND]
# Exit status 77 (skipped) names what is missing.
set -euo pipefail
bin=$(cd "$1" && pwd)/rec2csv
src=$(cd "$2" && pwd)
fs=$3
cuts=${REC2CSV_POWER_CUTS:-3}
sync=0 disk=direct
for word in "${@:4}"; do
  case $word in
    [0-9]*) cuts=$word ;;
    sync) sync=1 ;;
    direct | forgetful | slow | failing) disk=$word ;;
    *)
      echo "unknown word $word" >&2
      exit 2
      ;;
  esac
done
# A write of the slow drive takes this long.
delay=${REC2CSV_POWER_CUT_DELAY:-300ms}
# The cut comes this many seconds after the loop's first pass, at random.
cut_from=${REC2CSV_POWER_CUT_FROM:-2} cut_to=${REC2CSV_POWER_CUT_TO:-12}
records=200
source "$src/tests/require.sh"

skip() {
  echo "skipped: $*"
  exit 77
}
require qemu-system-x86_64 qemu-system-x86
require busybox busybox-static
require cpio cpio
require readelf binutils
require xz xz-utils
require zstd zstd
case $fs in
  ext4) require mkfs.ext4 e2fsprogs ;;
  xfs) require mkfs.xfs xfsprogs ;;
  btrfs) require mkfs.btrfs btrfs-progs ;;
  *)
    echo "unknown file system $fs" >&2
    exit 2
    ;;
esac
[ "$disk" = direct ] || require nbdkit nbdkit
[ "$cuts" -gt 0 ] || skip "no power cuts asked for (REC2CSV_POWER_CUTS=0)"
[ "$(uname -m)" = x86_64 ] || skip "the guest is an x86-64 one"
readelf -h "$bin" | grep -q 'X86-64' || skip "the converter is no x86-64 program"
readelf -l "$(command -v busybox)" | grep -q INTERP &&
  skip "busybox is linked dynamically: install busybox-static"
readelf -l "$bin" | grep -q INTERP &&
  skip "the converter is linked dynamically; this test needs the static one"
kernel='' modules=''
for image in /boot/vmlinuz-*; do
  version=${image#/boot/vmlinuz-}
  if [ -r "$image" ] && [ -f "/lib/modules/$version/modules.dep" ]; then
    kernel=$image modules=/lib/modules/$version
  fi
done
[ -n "$kernel" ] ||
  skip "no readable kernel with its modules: install linux-image-amd64"

work=$(mktemp -d)
qemu_pid='' nbdkit_pid=''
# The cut: the emulator and the drive's server die at once.
cut_power() {
  if [ -n "$qemu_pid" ]; then kill -9 "$qemu_pid" 2>/dev/null || true; fi
  if [ -n "$nbdkit_pid" ]; then kill -9 "$nbdkit_pid" 2>/dev/null || true; fi
  if [ -n "$qemu_pid" ]; then wait "$qemu_pid" 2>/dev/null || true; fi
  if [ -n "$nbdkit_pid" ]; then wait "$nbdkit_pid" 2>/dev/null || true; fi
  qemu_pid='' nbdkit_pid=''
}
cleanup() {
  cut_power
  rm -rf "$work"
}
trap cleanup EXIT
# The disk file fills to its 320 MB, beside the records' three versions.
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free_kb" -ge 400000 ] ||
  skip "the temporary directory has $((free_kb / 1024)) MB free, and this test needs 400"

# The records' three versions, each with a y offset of its own, and the
# sums of their complete CSV files and pictures, made by the same binary.
root=$work/root
mkdir -p "$root/modules" "$work/expected"
# Nine of them also in a tree of their own, which each pass converts into
# folders it makes.
for v in 0 1 2; do
  mkdir -p "$root/v$v/nine/sub"
  sed "5s/.*/0.$((5 + v))\r/" "$src/examples/RUN1.hdr" >"$work/expected/V$v.hdr"
  cp "$src/examples/RUN1.dat" "$work/expected/V$v.dat"
  for ((r = 1; r <= records; r++)); do
    name=$(printf 'R%03d' "$r")
    cp "$work/expected/V$v.hdr" "$root/v$v/$name.hdr"
    cp "$src/examples/RUN1.dat" "$root/v$v/$name.dat"
  done
  for ((r = 1; r <= 9; r++)); do
    place=nine
    [ "$r" -le 6 ] || place=nine/sub
    cp "$work/expected/V$v.hdr" "$root/v$v/$place/R00$r.hdr"
    cp "$src/examples/RUN1.dat" "$root/v$v/$place/R00$r.dat"
  done
done
(cd "$work/expected" && "$bin" --plot V0 V1 V2)
for v in 0 1 2; do
  (cd "$work/expected" && md5sum "V$v.csv" "V$v.svg") | cut -d' ' -f1 \
    >"$root/known.$v"
done
[ "$(cat "$root"/known.? | sort -u | wc -l)" -eq 6 ] || {
  echo "the versions are not told apart" >&2
  exit 1
}

# The modules for the disk and the file system, each after those it needs.
declare -A loaded=()
order=()
add_module() {
  local path=$1 dep
  [ -n "${loaded[$path]:-}" ] && return
  loaded[$path]=1
  for dep in $(grep "^$path:" "$modules/modules.dep" | cut -d: -f2); do
    add_module "$dep"
  done
  order+=("$path")
}
# A module the kernel has built in (virtio_pci in Debian 13's) is not in
# modules.dep, and needs no loading.
for wanted in crc32c_generic crc32c-intel virtio_pci virtio_blk "$fs"; do
  path=$({ grep -E "(^|/)$wanted\.ko(\.[a-z]+)?:" "$modules/modules.dep" ||
    true; } | cut -d: -f1 | head -n 1)
  if [ -n "$path" ]; then add_module "$path"; fi
done
for path in "${order[@]}"; do
  leaf=$(basename "$path")
  case $leaf in
    *.ko.xz) xz -dc "$modules/$path" >"$root/modules/${leaf%.xz}" ;;
    *.ko.zst) zstd -qdc "$modules/$path" >"$root/modules/${leaf%.zst}" ;;
    *.ko.gz) gzip -dc "$modules/$path" >"$root/modules/${leaf%.gz}" ;;
    *) cp "$modules/$path" "$root/modules/$leaf" ;;
  esac
  leaf=${leaf%.xz}
  leaf=${leaf%.zst}
  echo "${leaf%.gz}" >>"$root/modules.order"
done
mkdir "$root/bin"
cp "$(command -v busybox)" "$root/bin/busybox"
cp "$bin" "$root/rec2csv"
cp "$src/tests/powercut/init" "$root/init"
# The guest's console of every boot, kept where asked, even where a boot
# failed before any was kept.
[ -z "${REC2CSV_POWER_CUT_LOG:-}" ] ||
  trap 'cat "$work/all.log" "$work/log" >"$REC2CSV_POWER_CUT_LOG" 2>/dev/null || true; cleanup' EXIT
chmod 755 "$root/init" "$root/rec2csv"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd"

# The disk, and how the emulator writes it: straight to the disk file
# (without the host's cache where its file system allows that), so that a
# SIGKILL loses only what the guest had not yet written; or through a
# drive's server that holds writes in a cache of its own until the guest
# flushes, whose cache file dies with it.
cache=none
dd if=/dev/zero of="$work/disk" bs=4096 count=1 oflag=direct status=none \
  2>/dev/null || cache=writethrough
truncate -s 320M "$work/disk"
# Btrfs commits every 30 s by itself; every 5 s, a cut within seconds finds
# names that reached the disk without --sync too.
options=defaults
case $fs in
  ext4) mkfs.ext4 -q -F "$work/disk" ;;
  xfs) mkfs.xfs -q -f "$work/disk" ;;
  btrfs)
    mkfs.btrfs -q -f "$work/disk" >/dev/null
    options=commit=5
    ;;
esac
drive="file=$work/disk,if=virtio,format=raw,cache=$cache"
# The server's filters, the guest's side first, and their settings.
filters=(--filter=cache) settings=(cache=writeback)
case $disk in
  slow) filters=(--filter=delay "${filters[@]}") settings+=("delay-write=$delay") ;;
  failing)
    filters=(--filter=error "${filters[@]}")
    settings+=(error-pwrite=EIO error-pwrite-rate=20%
      "error-pwrite-file=$work/failing")
    ;;
esac
if [ "$disk" != direct ]; then
  # qemu tells the guest of a volatile write cache, and passes its flushes
  # on to the server.
  drive="file=nbd+unix:///?socket=$work/nbd.sock,if=virtio,format=raw,cache=writeback"
fi
# Starts the drive's server, on a Unix socket in this test's folder.
start_drive() {
  [ "$disk" != direct ] || return 0
  rm -f "$work/nbd.sock"
  TMPDIR=$work nbdkit -f -U "$work/nbd.sock" "${filters[@]}" file \
    "$work/disk" "${settings[@]}" >>"$work/nbdkit.log" 2>&1 &
  nbdkit_pid=$!
  local waited=0
  until [ -S "$work/nbd.sock" ]; do
    if ! kill -0 "$nbdkit_pid" 2>/dev/null || [ $waited -ge 100 ]; then
      echo "the drive's server did not start:" >&2
      cat "$work/nbdkit.log" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}
# KVM where it works: some machines offer /dev/kvm and then run nothing,
# so a kernel without a root file system must reach its panic under it.
accel=tcg wait_limit=600
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  timeout 30 qemu-system-x86_64 -machine accel=kvm -m 256 -display none \
    -monitor none -no-reboot -serial "file:$work/probe" -kernel "$kernel" \
    -append "console=ttyS0 panic=-1" >/dev/null 2>&1 || true
  if grep -q 'Kernel panic' "$work/probe"; then accel=kvm wait_limit=120; fi
fi

# Boots the guest in `mode` (loop or final) with its console in $work/log;
# in loop mode, kills it at a random moment once it converts. With --sync,
# the guest is told the last pass of the boot before that returned 0,
# where no pass failed after it, for its files must hold that version.
passed=0
boot() {
  local mode=$1 waited=0
  : >"$work/log"
  start_drive
  # On a busy machine the emulated timer can seem broken to the kernel's
  # check at boot, which then panics: the check is left out.
  qemu-system-x86_64 -machine "accel=$accel" -m 512 -smp 2 -display none \
    -monitor none -no-reboot -serial "file:$work/log" \
    -kernel "$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check rdinit=/init powercut.mode=$mode powercut.fs=$fs powercut.sync=$sync powercut.passed=$passed powercut.options=$options" \
    -drive "$drive" &
  qemu_pid=$!
  local marker='POWERCUT LOOP'
  [ "$mode" = final ] && marker='POWERCUT DONE'
  until grep -q -e "$marker" -e 'POWERCUT MOUNT-FAILED' "$work/log"; do
    if ! kill -0 "$qemu_pid" 2>/dev/null || [ $waited -ge $((wait_limit * 10)) ]; then
      echo "the guest stopped or timed out before '$marker':" >&2
      cat "$work/log" >&2
      cut_power
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ "$mode" = loop ]; then
    # The cut comes after the first pass has ended, however slow the
    # emulator and the drive, so that each cut finds new versions on their
    # way to the disk.
    until grep -a -q -E 'POWERCUT (PASSED|FAILED) 1[^0-9]' "$work/log"; do
      if ! kill -0 "$qemu_pid" 2>/dev/null || [ $waited -ge $((wait_limit * 10)) ]; then
        echo "the guest stopped or timed out in its first pass:" >&2
        cat "$work/log" >&2
        cut_power
        return 1
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
    if [ "$disk" = failing ]; then
      # A few seconds of failing writes, a pass or two.
      sleep 1
      : >"$work/failing"
      sleep 3
      rm -f "$work/failing"
    fi
    # Somewhere in the next passes, late enough for the file system to have
    # written some of its journal or log on its own.
    sleep "$((cut_from + RANDOM % (cut_to - cut_from))).$((RANDOM % 10))"
  fi
  cut_power
  cat "$work/log" >>"$work/all.log"
  local last
  last=$({ grep -a -o -E 'POWERCUT (PASSED|FAILED) [0-9]+' "$work/log" ||
    true; } | tail -n 1)
  passed=0
  case $last in *PASSED*) passed=${last##* } ;; esac
}

checked=0 whole=0 bad=0 left=0 stuck=0 missing=0 fresh=0 passes=0 failed=0
odd=0
tally() {
  local line
  line=$(grep -a 'POWERCUT CHECK' "$work/log" | tr -d '\r' | tail -n 1)
  [ -n "$line" ] || {
    echo "no check in the guest's log:" >&2
    cat "$work/log" >&2
    exit 1
  }
  local files=${line#*files=} first=${line#*first=} complete=${line#*whole=}
  local leftovers=${line#*leftovers=} lost=${line#*lost=} new=${line#*new=}
  files=${files%% *} first=${first%% *} complete=${complete%% *}
  lost=${lost%% *} new=${new%% *}
  # Every boot but the first finds each of the replaced files, complete.
  if [ "$files" != 0 ] && [ "$files" != $((2 * records + 1)) ]; then
    echo "$files of the $((2 * records + 1)) replaced files are left" >&2
    missing=$((missing + 1))
  fi
  checked=$((checked + files + first + lost)) whole=$((whole + complete))
  bad=$((bad + files + first + lost - complete)) left=$((left + leftovers))
  fresh=$((fresh + new))
  grep -a 'POWERCUT BAD' "$work/log" | head -n 5 >&2 || true
  line=$(grep -a 'POWERCUT CLEAN' "$work/log" | tr -d '\r' | tail -n 1)
  [ "${line#*leftovers=}" = 0 ] || stuck=$((stuck + 1))
}

# What the loop of the boot before said of its passes.
passes() {
  local n
  n=$(grep -a -c 'POWERCUT PASSED' "$work/log" || true)
  passes=$((passes + n))
  n=$(grep -a -c 'POWERCUT FAILED' "$work/log" || true)
  failed=$((failed + n))
  n=$(grep -a -c 'POWERCUT ODD' "$work/log" || true)
  odd=$((odd + n))
  grep -a 'POWERCUT ODD' "$work/log" | head -n 3 >&2 || true
}

for ((cut = 1; cut <= cuts; cut++)); do
  boot loop
  passes
  tally
done
boot final
tally
mode=write-through
[ "$disk" = direct ] || mode="$disk drive"
[ "$sync" = 0 ] || mode="$mode, --sync"
echo "$fs ($mode): $cuts cuts after $passes passes that returned 0 and" \
  "$failed that failed; $checked files checked: $whole complete, $bad not" \
  "($fresh of them a new version);" \
  "$left temporary names left by the cuts, $stuck runs that left one ($accel)"
if [ "$disk" = failing ] && [ "$failed" -eq 0 ]; then
  echo "no pass failed while the drive failed writes" >&2
  exit 1
fi
[ "$bad" -eq 0 ] && [ "$stuck" -eq 0 ] && [ "$missing" -eq 0 ] &&
  [ "$odd" -eq 0 ]
