# Sourced by the tests that need ssh hosts: with $scratch set to the caller's
# own folder and $bin to the folder of the rec2csv the hosts run, starts two
# ssh servers, host1 and host2, on the loopback, each on its own port with
# its own host key, the client key and configuration in that folder, and
# points GNU parallel at them (PARALLEL_SSH, PARALLEL, PARALLEL_RSYNC_OPTS).
# start_server HOST brings a stopped one back; the caller's trap calls
# stop_servers.
pids=()
stop_servers() {
  local pid deadline=$((SECONDS + 10))
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  # One that has not ended by then is killed, so that the wait ends.
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    ! kill -0 "$pid" 2>/dev/null || kill -9 -- "-$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
# sshd started by root wants its own empty runtime directory, which its
# service makes at boot; it is the one thing outside this folder.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd

mkdir -p "$scratch/bin" "$scratch/local" "$scratch/remote"
cp "$bin/rec2csv" "$scratch/bin/"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/client"
. "$(dirname "${BASH_SOURCE[0]}")/free_port.sh"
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
wait_for() {  # host name; until a deadline, as a busy machine can take long to answer
  local deadline=$((SECONDS + 60))
  until timeout 20 ssh -F "$config" "$1" true 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "timed out: the ssh server $1 did not answer within 60 s:"; cat "$scratch/$1/log"; exit 1
    fi
    sleep 0.2
  done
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
# The cleanup also removes the folders above a job's own that it leaves
# empty: a file in the folder of all jobs keeps it for the next job's
# folder, which could not be made in it once it had gone.
: >"$scratch/remote/.kept"
# rsync 3.2.4 and later quote names themselves; GNU parallel does too.
export PARALLEL_RSYNC_OPTS="-rlDzR --old-args"
