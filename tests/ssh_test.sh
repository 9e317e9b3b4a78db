#!/usr/bin/env bash
# The README's recipe across machines, run for real: two ssh servers on the
# loopback, each on its own port with its own host key, client key and
# working directory, all made in this test's folder. Every CSV file must come
# back byte for byte as a local conversion writes it. A second run stops one
# server part-way; the joblog's rerun then converts what was missing, and
# nothing is lost. The servers are stopped at the end, whatever happens.
#   ssh_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/require.sh"
require /usr/sbin/sshd openssh-server
require ssh openssh-client
require rsync rsync
require parallel parallel
bin=$1 source=$2
scratch=$(mktemp -d)
trap 'stop_servers; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/ssh_hosts.sh"

recipe=$(grep -E '^find records .*parallel -S host1,host2' "$source/README.md")
grep -qF -- '\-\-tf {}.hdr \-\-tf {}.dat' "$source/docs/rec2csv.1.in" ||
  { echo "the manual page lacks the remote recipe"; exit 1; }

cd "$scratch/local"
make_records() {  # count
  rm -rf records remote.log
  for ((i = 0; i < $1; i++)); do
    mkdir -p records/set$((i % 3))
    sed "4s/.*/$i\r/" "$source/examples/RUN1.hdr" >"records/set$((i % 3))/r $i.hdr"
    cp "$source/examples/RUN1.dat" "records/set$((i % 3))/r $i.dat"
  done
  cp -r records "$scratch/expected"
  "$bin/rec2csv" -- "$scratch"/expected/set*/*.hdr >/dev/null
}
# The recipe, ended if it runs over two minutes, which says so; each run
# takes seconds, and the whole test has five minutes.
run_recipe() {  # command
  local status=0
  timeout -k 10 120 bash -c "$1" || status=$?
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] || echo "timed out: the recipe ran over 120 s: $1" >&2
  return "$status"
}
compare_all() {  # every CSV file as a local conversion wrote it
  local missing=0
  for expected in "$scratch"/expected/set*/*.csv; do
    local got=records/${expected#"$scratch/expected/"}
    if [ -e "$got" ]; then
      cmp "$got" "$expected"
    else
      missing=$((missing + 1))
    fi
  done
  echo "$missing"
}

make_records 8
run_recipe "$recipe"
[ "$(compare_all)" -eq 0 ]
echo "8 records converted on two ssh servers, every CSV file as a local run writes it"

# A server stopped part-way: what came back is whole, the joblog shows what
# did not, and the rerun converts just that.
rm -rf "$scratch/expected"
make_records 24
run_recipe "$recipe" >/dev/null 2>"$scratch/run.err" &
run=$!
deadline=$((SECONDS + 60))
until [ "$(find records -name '*.csv' | wc -l)" -ge 4 ] || ! kill -0 "$run" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "timed out: not 4 of 24 records converted within 60 s"; exit 1; }
  sleep 0.05
done
kill -- "-${pids[1]}"
status=0
wait "$run" || status=$?
if grep -F 'timed out:' "$scratch/run.err"; then exit 1; fi
test "$status" -ne 0
missing=$(compare_all)
[ "$missing" -gt 0 ]
start_server host2
run_recipe "${recipe/--joblog remote.log/--joblog remote.log --resume-failed}"
[ "$(compare_all)" -eq 0 ]
echo "a server stopped part-way left $missing of 24 records; the joblog's rerun converted them"
