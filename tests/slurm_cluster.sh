# Sourced by the tests that need a Slurm cluster: with $scratch set to the
# caller's own folder, starts munge with its own key and socket there and
# writes the configuration of a cluster of one machine, listening on the
# loopback only, with its state, spool and logs in that folder; then
# start_controller_and_node starts slurmctld and slurmd and waits until the
# node is idle, and stop_cluster stops everything the cluster started. The
# caller's trap calls cluster_failed with the test's status, then
# stop_cluster, and unmounts $cgroup_mount where it is set.
#
# Nothing here waits without an end. Slurm's clients retry for as long as
# the controller keeps them waiting, so each one (sbatch, squeue, scontrol,
# sacct, sacctmgr, srun, sinfo, scancel) runs, for the test and everything it
# starts, through a wrapper first in PATH that ends it after
# $REC2CSV_SLURM_LIMIT seconds (90 unless set for one command; against a
# controller that does not answer, each gives up by itself after about 10)
# and records which command it was. A wait (within) polls until a deadline, not
# for a number of tries, so that slow answers cannot stretch it, and says
# what it gave up on. cluster_failed prints those and the daemons' logs.
# Every process of this cluster inherits this, so the end can find them all.
export REC2CSV_SLURM_TEST=$scratch
export SLURM_CONF=$scratch/slurm.conf
ours() {  # the ids of the processes this test started, directly or not
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
    if grep -qzxF "REC2CSV_SLURM_TEST=$scratch" "$dir/environ" 2>/dev/null ||
      tr '\0' ' ' 2>/dev/null <"$dir/cmdline" | grep -F "$scratch/" >/dev/null; then
      echo "$pid"
    fi
  done
}
daemons=()
stop_cluster() {
  REC2CSV_SLURM_LIMIT=10 scancel --full "--user=$(id -un)" 2>/dev/null || true
  for pid in "${daemons[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  local deadline=$((SECONDS + 10))
  while [ -n "$(ours)" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  for pid in $(ours); do kill -9 "$pid" 2>/dev/null || true; done
  daemons=()
  wait 2>/dev/null || true
}

. "$(dirname "${BASH_SOURCE[0]}")/free_port.sh"
start() {  # name, command...: a daemon in a process group of its own
  local name=$1
  shift
  setsid "$@" >>"$scratch/$name.log" 2>&1 &
  daemons+=($!)
}
within() {  # seconds, command...: true once the command succeeds
  local limit=$1 deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "timed out: gave up waiting for \"$*\" after $limit s" | tee -a "$scratch/timeouts"
      return 1
    fi
    sleep 0.2
  done
}
# The status the test ends with: where it is a failure, not a success or a
# skip, which step timed out, if one did, and the ends of the daemons' logs.
cluster_failed() {
  [ "$1" -ne 0 ] && [ "$1" -ne 77 ] || return 0
  [ ! -s "$scratch/timeouts" ] || { echo "== steps that timed out:"; cat "$scratch/timeouts"; }
  local log
  for log in slurmctld slurmd slurmdbd munged; do
    [ ! -s "$scratch/$log.log" ] || { echo "== the end of $log.log:"; tail -n 40 "$scratch/$log.log"; }
  done
}
# One of Slurm's clients, ended after its time and recorded as timed out.
mkdir "$scratch/bounded"
for client in sbatch squeue scontrol sacct sacctmgr srun sinfo scancel; do
  real=$(command -v "$client") || continue
  cat >"$scratch/bounded/$client" <<WRAPPER
#!/bin/bash
limit=\${REC2CSV_SLURM_LIMIT:-90}
timeout -k 10 "\$limit" $(printf %q "$real") "\$@"
status=\$?
if [ "\$status" -eq 124 ] || [ "\$status" -eq 137 ]; then
  echo "timed out: $client \$* gave no answer within \$limit s" |
    tee -a $(printf %q "$scratch/timeouts") >&2
fi
exit "\$status"
WRAPPER
  chmod +x "$scratch/bounded/$client"
done
export PATH=$scratch/bounded:$PATH

mkdir "$scratch/state" "$scratch/spool" "$scratch/work"
dd if=/dev/urandom of="$scratch/munge.key" bs=1024 count=1 status=none
chmod 600 "$scratch/munge.key"
start munged munged -F --force --socket="$scratch/munge.socket" \
  --key-file="$scratch/munge.key" --pid-file="$scratch/munged.pid" \
  --seed-file="$scratch/munged.seed" --log-file="$scratch/munged.log"
within 60 test -S "$scratch/munge.socket" || { cat "$scratch/munged.log"; exit 1; }
controller_port=$(free_port)
node_port=$(free_port)
while [ "$node_port" = "$controller_port" ]; do node_port=$(free_port); done
# The configuration, given the lines that say where accounting goes.
write_config() {
  local accounting=$1
  cat >"$SLURM_CONF" <<CONFIG
ClusterName=rec2csv-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$scratch/munge.socket
CredType=cred/munge
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
PlugStackConfig=$scratch/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
$accounting
JobCompType=jobcomp/none
MpiDefault=none
MaxArraySize=10
ReturnToService=2
NodeName=node1 NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP
CONFIG
}
write_config AccountingStorageType=accounting_storage/none
: >"$scratch/plugstack.conf"
# slurmd sets up cgroups at its start, and a container may have no cgroup
# file system for it. Slurm 24.05 and later can be told to leave them alone;
# older releases take a tmpfs at the mount point they are given for one, and a tmpfs of
# the test's own serves them.
slurm_major=$(slurmd -V | sed -n 's/^slurm[^0-9]*\([0-9]*\)\..*/\1/p')
if [ "${slurm_major:-0}" -ge 24 ]; then
  echo CgroupPlugin=disabled >"$scratch/cgroup.conf"
elif ! grep -qE '^[^ ]+ /sys/fs/cgroup (cgroup2|tmpfs) ' /proc/mounts; then
  require mount mount
  mkdir "$scratch/cgroup"
  mount -t tmpfs -o size=1m rec2csv-slurm-test "$scratch/cgroup"
  cgroup_mount=$scratch/cgroup
  printf 'CgroupPlugin=cgroup/v1\nCgroupMountpoint=%s\n' "$cgroup_mount" \
    >"$scratch/cgroup.conf"
fi
idle() { [ "$(timeout 10 sinfo -h -o %t)" = idle ]; }
start_controller_and_node() {
  start slurmctld slurmctld -D -i
  controller=${daemons[-1]}
  start slurmd slurmd -D -N node1
  node=${daemons[-1]}
  # A daemon that ended at its start (a host name it cannot resolve, say)
  # ends the wait at once.
  settled() { idle || ! kill -0 "$controller" 2>/dev/null || ! kill -0 "$node" 2>/dev/null; }
  within 120 settled && idle || { sinfo; exit 1; }
}
