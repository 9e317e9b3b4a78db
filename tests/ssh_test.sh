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
pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap 'stop_servers; rm -rf "$scratch"' EXIT
# sshd started by root wants its own empty runtime directory, which its
# service makes at boot; it is the one thing outside this folder.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd

mkdir -p "$scratch/bin" "$scratch/local" "$scratch/remote"
cp "$bin/rec2csv" "$scratch/bin/"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/client"
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
config="$scratch/ssh_config"
start_server() {  # host name; a second start brings the same server back
  local host=$1 port
  if [ -d "$scratch/$host" ]; then
    setsid /usr/sbin/sshd -D -e -f "$scratch/$host/sshd_config" 2>>"$scratch/$host/log" &
    pids+=($!)
    wait_for "$host"
    return
  fi
  port=$(free_port)
  mkdir -p "$scratch/$host"
  ssh-keygen -q -t ed25519 -N '' -f "$scratch/$host/host_key"
  cat >"$scratch/$host/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/$host/host_key
PidFile $scratch/$host/sshd.pid
AuthorizedKeysFile $scratch/client.pub
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
SetEnv PATH=$scratch/bin:/usr/bin:/bin
MaxStartups 100
MaxSessions 100
LogLevel ERROR
CONFIG
  setsid /usr/sbin/sshd -D -e -f "$scratch/$host/sshd_config" 2>>"$scratch/$host/log" &
  pids+=($!)
  cat >>"$config" <<CONFIG
Host $host
  HostName 127.0.0.1
  Port $port
  IdentityFile $scratch/client
  UserKnownHostsFile $scratch/known_hosts
  StrictHostKeyChecking no
  LogLevel ERROR
CONFIG
  wait_for "$host"
}
wait_for() {  # host name
  for _ in $(seq 100); do
    ssh -F "$config" "$1" true 2>/dev/null && return
    sleep 0.1
  done
  echo "the ssh server $1 did not start:"; cat "$scratch/$1/log"; exit 1
}
: >"$config"
start_server host1
start_server host2
export PARALLEL_SSH="ssh -F $config"
# The records travel to, and are converted in, a folder of the test's own,
# two at a time on each server. Both servers are this machine, so each job
# gets a folder of its own: in a shared one, a job's cleanup removes the
# folders it leaves empty, which can be the ones another job's records are
# just arriving in.
export PARALLEL="--wd $scratch/remote/{#} -j 2"
# rsync 3.2.4 and later quote names themselves; GNU parallel does too.
export PARALLEL_RSYNC_OPTS="-rlDzR --old-args"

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
bash -c "$recipe"
[ "$(compare_all)" -eq 0 ]
echo "8 records converted on two ssh servers, every CSV file as a local run writes it"

# A server stopped part-way: what came back is whole, the joblog shows what
# did not, and the rerun converts just that.
rm -rf "$scratch/expected"
make_records 24
bash -c "$recipe" >/dev/null 2>&1 &
run=$!
for _ in $(seq 300); do
  [ "$(find records -name '*.csv' | wc -l)" -ge 4 ] && break
  sleep 0.05
done
kill -- "-${pids[1]}"
status=0
wait "$run" || status=$?
test "$status" -ne 0
missing=$(compare_all)
[ "$missing" -gt 0 ]
start_server host2
bash -c "${recipe/--joblog remote.log/--joblog remote.log --resume-failed}"
[ "$(compare_all)" -eq 0 ]
echo "a server stopped part-way left $missing of 24 records; the joblog's rerun converted them"
