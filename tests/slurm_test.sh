#!/usr/bin/env bash
# The README's Slurm recipe, run for real on a cluster of one machine made in
# this test's folder: munge with its own key and socket, slurmctld and slurmd
# with their own configuration, state and spool, listening on the loopback
# only. Every CSV file must be as a local conversion writes it. A second run
# fails one task through a record without samples and loses another that
# never ran; the follow-up lists exactly those two, resubmits exactly them,
# and afterwards every record is converted. Where MariaDB and slurmdbd are
# installed, that run is made once more with accounting, in a database of
# the test's own, and the follow-up must find the tasks' states in sacct
# without the exit files. The daemons, and anything they started, are
# stopped at the end, whatever happens.
#   slurm_test.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/require.sh"
require /usr/sbin/munged munge
require /usr/sbin/slurmctld slurmctld
require /usr/sbin/slurmd slurmd
require sbatch slurm-client
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: slurmd must run as root to start jobs" >&2
  exit 77
fi
export PATH="$(cd "$1" && pwd):$PATH:/usr/sbin"
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
cgroup_mount=
trap 'cluster_failed $?; stop_cluster; [ -z "$cgroup_mount" ] || umount "$cgroup_mount"; rm -rf "$scratch"' EXIT
. "$(dirname "$0")/slurm_cluster.sh"
start_controller_and_node

# Waits, at most three minutes, until none of the user's jobs is queued. A
# squeue that fails, as one the controller does not answer in time does,
# says nothing of the queue.
drained() { local queued; queued=$(squeue -h --me -o %i) && [ -z "$queued" ]; }
wait_jobs() { within 180 drained || { squeue; exit 1; }; }

grep -qF -- 'rec2csv\-array \-\-failed names' "$source/docs/rec2csv.1.in" ||
  { echo "the manual page lacks the Slurm recipe"; exit 1; }
mapfile -t recipe < <(sed -n '/^## On a Slurm cluster$/,/^## [^O]/p' "$source/README.md" |
  grep -E '^(find records .*>names$|/usr/(local/)?share/rec2csv/)' |
  sed -E "s|/usr/(local/)?share/rec2csv/|$source/contrib/slurm/|")
[ "${#recipe[@]}" -eq 4 ] || { echo "expected 4 Slurm command lines in the README"; exit 1; }
list_names=${recipe[0]} submit=${recipe[1]} failed=${recipe[2]}
[ "${recipe[3]}" = "$submit" ] || { echo "the README's resubmission is not its submission"; exit 1; }

cd "$scratch/work"
# The names are made in this shell, without a process for each: thousands
# of records are made, and a subshell and a program for every one took two
# thirds of this test's time on a small machine.
name_of() {  # number, layout; sets name: spaces, newlines and leading dashes in turn
  local i=$1
  case $((i % 3)) in
  0) if [ "$i" -eq 0 ]; then name=--help; else printf -v name 'r %d with spaces' "$i"; fi ;;
  1) if [ "$2" = tree ]; then printf -v name 'r %d\nnewline\n' "$i"; else printf -v name -- '-r %d' "$i"; fi ;;
  2) printf -v name -- '--r %d' "$i" ;;
  esac
}
mapfile -t header <"$source/examples/RUN1.hdr"
make_records() {  # folder, count, layout: tree (records/setN/NAME) or flat (NAME)
  local i name names=()
  rm -rf "$1" "expected/$1"
  for ((i = 0; i < $2; i++)); do
    name_of "$i" "$3"
    name=$1/$name
    [ "$3" = tree ] && name=$1/set$((i % 4))/${name#"$1/"}
    [ -d "${name%/*}" ] || mkdir -p -- "${name%/*}"
    # The example's header with the record's number as x_origin.
    printf '%s\n' "${header[@]:0:3}" "$i"$'\r' "${header[@]:4}" >"$name.hdr"
    names+=("$name.dat")
  done
  tee -- "${names[@]}" <"$source/examples/RUN1.dat" >/dev/null
  mkdir -p expected
  cp -r "$1" "expected/$1"
  find "expected/$1" -name '*.hdr' -print0 | sed -z 's/\.hdr$//' | xargs -0 rec2csv -- >/dev/null
}
compare_all() {  # folder; every CSV file as a local run writes it, or prints how many are missing
  local expected got missing=0
  while IFS= read -r -d '' expected; do
    got=${expected#expected/}
    if [ -e "$got" ]; then
      cmp -- "$got" "$expected" >&2 || missing=$((missing + 1000000))
    else
      missing=$((missing + 1))
    fi
  done < <(find "expected/$1" -name '*.csv' -print0)
  echo "$missing"
}

# The README's recipe: three tasks, two of 256 records and one of the rest.
make_records records 530 tree
bash -c "$list_names"
bash -c "$submit" | tee out
grep -qx 'submitted job [0-9]*: tasks 0-2 of 0-2' out
wait_jobs
[ "$(compare_all records)" -eq 0 ]
[ -z "$(bash -c "$failed")" ]
bash -c "$submit" | grep -qx 'all 3 tasks of names are done'
echo "530 records converted by a job array of 3 tasks, every CSV file as a local run writes it"

# A state folder that is not new and private is refused before anything is
# submitted, by the submission, the follow-up and a task alike, and nothing
# is written through what it holds: another user's folder, a link to a
# private folder, a folder others may enter, a plain file, and a private
# folder with links planted at a log, the jobs file and a status file.
mkdir hostile "$scratch/elsewhere"
chmod 700 "$scratch/elsewhere"
cd hostile
echo x >names
not_private="rec2csv-array: names.tasks is not a folder of yours with mode 0700; remove it or move the list"
planted="rec2csv-array: names.tasks holds something other than plain files; remove it to start again"
# how the folder is made | message
hostile_cases=(
  "mkdir -m 700 names.tasks && chown nobody names.tasks|$not_private"
  "ln -s '$scratch/elsewhere' names.tasks|$not_private"
  "mkdir -m 755 names.tasks|$not_private"
  "echo 0 >names.tasks|$not_private"
  "mkdir -m 700 names.tasks && ln -s '$scratch/victim' names.tasks/0.log &&
   ln -s '$scratch/bashrc' names.tasks/jobs && ln -s '$scratch/zero' names.tasks/0.status|$planted"
)
for case in "${hostile_cases[@]}"; do
  IFS='|' read -r make message <<<"${case//$'\n'/ }"
  rm -rf names.tasks
  printf 'private\n' >"$scratch/victim"
  printf 'export A=1\n' >"$scratch/bashrc"
  echo 0 >"$scratch/zero"
  eval "$make"
  for command in "bash $source/contrib/slurm/rec2csv-array names" \
    "bash $source/contrib/slurm/rec2csv-array --failed names" \
    "env SLURM_ARRAY_TASK_ID=0 bash $source/contrib/slurm/rec2csv-array.sbatch names"; do
    got=0
    $command >out 2>err || got=$?
    [ "$got" = 1 ] || { echo "$make: $command ended with $got"; exit 1; }
    [ "$(cat err)" = "$message" ] || { echo "$make: $command said:"; cat err; exit 1; }
  done
  [ "$(cat "$scratch/victim")" = private ] && [ "$(cat "$scratch/bashrc")" = "export A=1" ] &&
    [ "$(cat "$scratch/zero")" = 0 ] && [ -z "$(ls -A "$scratch/elsewhere")" ] ||
    { echo "$make: written through"; exit 1; }
  drained || { echo "$make: a job was submitted"; exit 1; }
done
rm -rf names.tasks
cd "$scratch/work"
echo "${#hostile_cases[@]} state folders not new and private refused, nothing written through them"

# A task that cannot read its list fails and is listed as failed.
mkdir unreadable
cd unreadable
seq 300 >names
job=$(bash "$source/contrib/slurm/rec2csv-array" --hold names |
  sed -n 's/^submitted job \([0-9]*\): tasks 0-1 of 0-1$/\1/p')
[ -n "$job" ]
mv names names.away
scontrol release "$job"
wait_jobs
mv names.away names
for t in 0 1; do
  [ "$(cat "names.tasks/$t.status")" = 1 ] && grep -qF "can't read $PWD/names" "names.tasks/$t.log" ||
    { echo "task $t of an unreadable list:"; cat "names.tasks/$t.log"; exit 1; }
done
[ "$(bash "$source/contrib/slurm/rec2csv-array" --failed names)" = 0-1 ]
cd "$scratch/work"
echo "the tasks of a list they could not read failed and are listed as failed"

# Lists whose paths hold Slurm's pattern characters, and backslashes too.
for odd in 'odd %A_%a %% dir' 'odd %A_%a %% \ \\ dir'; do
  mkdir "$odd" "expected/$odd"
  make_records "$odd/records" 20 flat
  find "$odd/records" -name '*.hdr' -print0 | sed -z 's/\.hdr$//' >"$odd/names"
  bash "$source/contrib/slurm/rec2csv-array" "$odd/names" | grep -qx 'submitted job [0-9]*: tasks 0 of 0-0'
  wait_jobs
  [ "$(compare_all "$odd/records")" -eq 0 ] ||
    { ls -A "$odd/names.tasks"; tail -n 20 "$scratch/slurmd.log"; exit 1; }
  grep -q '^task 0 of job [0-9]* ' "$odd/names.tasks/0.log"
  [ -z "$(bash "$source/contrib/slurm/rec2csv-array" --failed "$odd/names")" ]
  echo "a list under \"$odd\" converted, its log where the manual says"
done

# A list of 11 tasks where the cluster's largest array is 10 (MaxArraySize
# in this test's configuration) goes as two arrays, and a failed task in
# each is listed, from the exit files or from accounting alone, and
# resubmitted alone.
long_round() {  # folder, how the follow-up learns of the tasks
  mkdir "$1"
  cd "$1"
  make_records records 2600 flat
  cd records
  printf '%s\n' *.hdr | sed 's/\.hdr$//' >names
  bad3=$(sed -n 800p names) bad10=$(sed -n 2580p names)
  mv -- "$bad3.dat" "$scratch/held3.dat"
  mv -- "$bad10.dat" "$scratch/held10.dat"
  bash "$source/contrib/slurm/rec2csv-array" names >out
  first_job=$(sed -n 's/^submitted job \([0-9]*\): tasks 0-9 of 0-10$/\1/p' out)
  last_job=$(sed -n 's/^submitted job \([0-9]*\): tasks 10 of 0-10$/\1/p' out)
  [ -n "$first_job" ] && [ -n "$last_job" ] || { cat out; exit 1; }
  wait_jobs
  if [ "$2" = accounting ]; then
    accounted() {
      local states
      states=$(sacct -n -X -P -o JobID,State -j "$first_job,$last_job")
      grep -qx "${first_job}_3|FAILED" <<<"$states" && grep -qx "${last_job}_0|FAILED" <<<"$states" &&
        [ "$(grep -c '|COMPLETED$' <<<"$states")" -eq 9 ]
    }
    within 120 accounted || { sacct -j "$first_job,$last_job"; exit 1; }
    rm names.tasks/*.status
  fi
  listed=$(bash "$source/contrib/slurm/rec2csv-array" --failed names)
  [ "$listed" = 3,10 ] || { echo "listed as failed: $listed"; cat names.tasks/jobs; sacct -j "$first_job,$last_job"; exit 1; }
  mv -- "$scratch/held3.dat" "$bad3.dat"
  mv -- "$scratch/held10.dat" "$bad10.dat"
  bash "$source/contrib/slurm/rec2csv-array" names >out
  grep -qx 'submitted job [0-9]*: tasks 3 of 0-10' out &&
    last=$(sed -n 's/^submitted job \([0-9]*\): tasks 10 of 0-10$/\1/p' out) && [ -n "$last" ] ||
    { cat out; exit 1; }
  wait_jobs
  grep -q "^task 10 of job $last " names.tasks/10.log || { cat names.tasks/10.log; exit 1; }
  listed=$(bash "$source/contrib/slurm/rec2csv-array" --failed names)
  [ -z "$listed" ] || { echo "listed as failed: $listed"; exit 1; }
  bash "$source/contrib/slurm/rec2csv-array" names | grep -qx 'all 11 tasks of names are done'
  cd ..
  [ "$(compare_all records)" -eq 0 ]
  cd "$scratch/work"
  echo "2600 records in 11 tasks went as arrays of 10 and 1; a failed task in each was listed from the $2 and resubmitted alone"
}
long_round long "exit files"

# A list of one name a line, the names starting with dashes. Task 0 meets a
# record without samples and fails; task 2 is cancelled before it starts, as
# when its node fails, and so leaves no exit file. With "accounting", the
# exit files are taken away before the follow-up, which must then find the
# tasks' states in sacct alone.
failure_round() {  # folder, how the follow-up learns of the tasks
  mkdir "$1"
  cd "$1"
  make_records records 600 flat
  cd records
  printf '%s\n' *.hdr | sed 's/\.hdr$//' >names
  bad=$(sed -n 5p names)
  mv -- "$bad.dat" "$scratch/held.dat"
  job=$(bash -c "${submit/rec2csv-array /rec2csv-array --hold }" | sed -n 's/^submitted job \([0-9]*\): tasks 0-2 of 0-2$/\1/p')
  [ -n "$job" ]
  scancel "${job}_2"
  scontrol release "$job"
  wait_jobs
  grep -qxF "ERROR: can't find file $bad.dat" names.tasks/0.log
  [ "$(cat names.tasks/0.status)" = 1 ] && [ ! -e names.tasks/2.status ]
  if [ "$2" = accounting ]; then
    accounted() {
      local states
      states=$(sacct -n -X -P -o JobID,State -j "$job")
      grep -qx "${job}_0|FAILED" <<<"$states" && grep -qx "${job}_1|COMPLETED" <<<"$states"
    }
    within 120 accounted || { sacct -j "$job"; exit 1; }
    rm names.tasks/*.status
  fi
  cd ..
  missing=$(compare_all records)
  [ "$missing" -eq $((600 - 512 + 1)) ]
  [ "$(cd records && bash -c "$failed")" = 0,2 ]

  # Once the record is mended, the same command submits exactly those tasks.
  mv "$scratch/held.dat" "records/$bad.dat"
  cd records
  again=$(bash -c "$submit" | sed -n 's/^submitted job \([0-9]*\): tasks 0,2 of 0-2$/\1/p')
  [ -n "$again" ]
  wait_jobs
  grep -q "^task 0 of job $again " names.tasks/0.log
  grep -q "^task 1 of job $job " names.tasks/1.log
  grep -q "^task 2 of job $again " names.tasks/2.log
  cd ..
  [ "$(compare_all records)" -eq 0 ]
  [ -z "$(cd records && bash -c "$failed")" ]
  echo "a failed and a lost task of 3 were listed as 0,2 from the $2, resubmitted alone, and then every record was converted"
  cd "$scratch/work"
}
failure_round flat "exit files"

# Where MariaDB and slurmdbd are installed, the same once more with
# accounting, in a database and a slurmdbd of this test's own.
if command -v mariadbd >/dev/null && command -v slurmdbd >/dev/null; then
  database_port=$(free_port)
  dbd_port=$(free_port)
  timeout 180 mariadb-install-db --no-defaults --user=root --datadir="$scratch/db" \
    --auth-root-authentication-method=normal --skip-test-db >"$scratch/db.log" 2>&1 ||
    { echo "mariadb-install-db failed or took over 180 s:"; cat "$scratch/db.log"; exit 1; }
  start mariadbd mariadbd --no-defaults --user=root --datadir="$scratch/db" \
    --socket="$scratch/mariadb.sock" --port="$database_port" \
    --bind-address=127.0.0.1 --pid-file="$scratch/mariadbd.pid" \
    --log-error="$scratch/mariadbd.err"
  database_up() { (exec 3<>"/dev/tcp/127.0.0.1/$database_port"); }
  within 120 database_up || { cat "$scratch/mariadbd.err"; exit 1; }
  cat >"$scratch/slurmdbd.conf" <<CONFIG
AuthType=auth/munge
AuthInfo=socket=$scratch/munge.socket
DbdHost=localhost
DbdAddr=127.0.0.1
DbdPort=$dbd_port
CommunicationParameters=NoInAddrAny
SlurmUser=root
PidFile=$scratch/slurmdbd.pid
LogFile=$scratch/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$database_port
StorageUser=root
StorageLoc=rec2csv_test
CONFIG
  chmod 600 "$scratch/slurmdbd.conf"
  start slurmdbd slurmdbd -D
  dbd=${daemons[-1]}
  for pid in "$controller" "$node"; do kill -- "-$pid"; done
  stopped() { ! kill -0 "$controller" 2>/dev/null && ! kill -0 "$node" 2>/dev/null; }
  within 90 stopped || { echo "slurmctld or slurmd did not stop when told to"; exit 1; }
  wait "$controller" "$node" 2>/dev/null || true
  write_config "AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort=$dbd_port
AccountingStoragePass=$scratch/munge.socket"
  registered=false
  deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if sacctmgr -i add cluster rec2csv-test >/dev/null 2>&1; then
      registered=true
      break
    fi
    kill -0 "$dbd" 2>/dev/null || break
    sleep 0.2
  done
  if [ "$registered" = true ]; then
    start_controller_and_node
    failure_round accounted accounting
    long_round long-accounted accounting
  elif ! kill -0 "$dbd" 2>/dev/null; then
    # Debian 13's slurmdbd stops at start against its own MariaDB, in a
    # query its own start-up check makes; that is not this project's to mend.
    echo "the round with accounting is left out: slurmdbd stopped at start:"
    grep -m 1 fatal "$scratch/slurmdbd.log" || tail -n 5 "$scratch/slurmdbd.log"
  else
    echo "timed out: slurmdbd took no cluster within 120 s" | tee -a "$scratch/timeouts"
    cat "$scratch/slurmdbd.log"
    exit 1
  fi
else
  echo "the round with accounting is left out: it needs apt-get install mariadb-server slurmdbd"
fi

cd "$scratch"
stop_cluster
left=$(ours)
[ -z "$left" ] || { echo "still running:"; ps -o pid,args -p $left; exit 1; }
echo "the cluster stopped, nothing of it left running"
