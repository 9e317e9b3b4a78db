#!/usr/bin/env bash
# An archive end to end, as its user runs it (tests/make_archive.sh makes
# it): every record on all cores into a mirror, the failed records listed,
# one warning for each record that converts with values its header does not
# hold, a report of every record, the same files, report and list as one
# thread gives, and the retry of the mended records into the mirror.
#   archive_test.sh BINARY SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/require.sh"
require python3 python3
bin=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
planted=$(bash "$source/tests/make_archive.sh" "$work" 3 12)
cd "$work"
fail() { echo "archive: $*"; exit 1; }
total=$(find records -name '*.hdr' | wc -l)
failing=$(sed -n 's/^fails //p' <<<"$planted")
warned=$(sed -n 's/^warns //p' <<<"$planted")

status=0
"$bin" -r -j 0 -o mirror --failed=failed --report=report.csv records >out 2>err ||
  status=$?
[ "$status" -eq 1 ] || fail "status $status, expected 1"
[ "$(tr '\0' '\n' <failed)" = "$failing" ] || fail "--failed listed $(tr '\0' ' ' <failed)"
[ "$(grep -c . out)" -eq 2 ] || fail "messages: $(cat out)"
# One warning a warned record, naming its header, in the run's order.
[ "$(sed -n 's/^rec2csv: warning: \(.*\)\.hdr, line [0-9]: .*/\1/p' err)" = "$warned" ] ||
  fail "warnings: $(cat err)"
[ "$(grep -vc '^rec2csv: warning: ' err)" -eq 0 ] || fail "error stream: $(cat err)"
[ "$(find mirror -name '*.csv' | wc -l)" -eq $((total - 2)) ] || fail "the mirror lacks CSV files"
[ -z "$(find records -name '*.csv')" ] || fail "a CSV file was written among the records"

# The report: a row a record in the run's order, the failures with their
# reasons, the warnings, and values that read back as the header's.
python3 - "$total" <<'PY' || fail "report"
import csv, sys
with open("report.csv", newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
title, rows = rows[0], rows[1:]
assert title == ["name", "status", "message", "reason", "warning", "x_origin",
                 "y_offset", "x_step", "y_scale", "line1", "line2", "line3"]
assert len(rows) == int(sys.argv[1]), len(rows)
by_name = {r[0]: r for r in rows}
missing = by_name["records/site 0/scope A/day 01/shot_0001"]
assert missing[1:4] == ["1", "ERROR: can't find file records/site 0/scope A/"
                        "day 01/shot_0001.dat", "No such file or directory"], missing
short = by_name["records/site 0/scope A/day 01/shot_0002"]
assert short[1] == "1" and short[3] == "", short
word = by_name["records/site 0/scope A/day 01/shot_0003"]
assert word[1] == "0" and word[4].endswith('"abc" holds no number; x_step is 0')
assert float(word[7]) == 0.0
assert sum(1 for r in rows if r[4]) == 4
steps = {float(r[7]) for r in rows if r[1] == "0" and not r[4]}
assert steps == {1e-9, 2.5e-8, 1e-6, 0.001, 0.5, 2.0}, steps
assert {r[9] for r in rows if r[1] == "0" and not r[4]} == {"archive record"}
PY

# One thread gives the same files, list and report.
"$bin" -r -o one --failed=failed.one --report=report.one.csv records >/dev/null 2>&1 || true
diff -r mirror one >/dev/null || fail "-j 1 wrote other files"
cmp -s failed failed.one || fail "-j 1 listed other records"
cmp -s report.csv report.one.csv || fail "-j 1 reported otherwise"

# The retry, once the records are mended, lands in the mirror.
while IFS= read -r name; do cp samples.dat "$name.dat"; done <<<"$failing"
"$bin" -j 0 -o mirror --root=records --failed=failed --files0-from=failed >out 2>&1 ||
  fail "the retry failed: $(cat out)"
[ ! -s failed ] || fail "the retry failed records"
while IFS= read -r name; do
  [ -f "mirror/${name#records/}.csv" ] || fail "the retry did not write mirror/${name#records/}.csv"
done <<<"$failing"
[ -z "$(find mirror -maxdepth 1 -name '*.csv')" ] || fail "the retry wrote into the mirror's top"
[ "$(find mirror -name '*.csv' | wc -l)" -eq "$total" ] || fail "the mirror is not whole"
echo "archive: $total records into a mirror, 2 failed and retried into it, 4 warned, all reported"
