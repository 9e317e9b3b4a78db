# Helpers the benchmarks share; sourced, not run.

# Makes COUNT records, copies of the example, in FOLDER, spread over
# FOLDERS folders below it (1: all in FOLDER itself), and writes
# FOLDER.list, their base names relative to FOLDER's parent, NUL-separated
# and sorted. One Python process writes them all, which takes seconds where
# a cp for each file takes minutes.
make_records() {  # folder count [folders]
  python3 - "$1" "$2" "${3:-1}" "$source/examples" <<'PY'
import os, sys
root, count, folders, examples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
hdr = open(os.path.join(examples, "RUN1.hdr"), "rb").read()
dat = open(os.path.join(examples, "RUN1.dat"), "rb").read()
parent, top = os.path.split(os.path.abspath(root))
names = []
for i in range(count):
    where = top if folders == 1 else os.path.join(top, "f%03d" % (i % folders))
    os.makedirs(os.path.join(parent, where), exist_ok=True)
    name = os.path.join(where, "r%06d" % i)
    for suffix, data in ((".hdr", hdr), (".dat", dat)):
        with open(os.path.join(parent, name + suffix), "wb") as f:
            f.write(data)
    names.append(name)
with open(os.path.join(parent, top + ".list"), "wb") as f:
    f.write(b"".join(n.encode() + b"\0" for n in sorted(names)))
PY
}

# Times the command A against B (each one string, as farm-bench splits
# words) in alternating pairs and prints WHAT with the median of the pairs'
# wall-time ratios A/B and their range; farm-bench's whole report is added
# to the file BENCH_LOG, where that is set.
ratio() {  # what, A, B
  farm-bench -n "${RUNS:-7}" --timeout 900 --vs "$3" -- sh -c "$2" \
    >"$work/report" 2>&1 || true
  { echo "== $1"; cat "$work/report"; } >>"${BENCH_LOG:-/dev/null}"
  awk -v what="$1" '/^A\/B wall/ {
    printf "%-60s %s  (%s to %s)\n", what, $4, $3, $5; found = 1 }
    END { if (!found) printf "%-60s no figure (see the report)\n", what }' \
    "$work/report"
}

# Prints the instructions the command takes (callgrind), run in $work in an
# empty environment, since the C runtime's start-up costs instructions for
# every environment variable.
instructions() {  # command...
  (cd "$work" && env -i "$(command -v valgrind)" --tool=callgrind \
    --callgrind-out-file=/dev/null "$@" 2>&1) | awk '/Collected/ { print $NF }'
}
