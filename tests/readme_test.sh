#!/usr/bin/env bash
# The README held to the truth. Every shell command in it is run: here, in a
# scratch copy of the sources (the Quick start, the install, the manual page
# and the packages; `sudo apt-get install` only checks that the packages it
# names are present, the test being skipped where one is not, and that the
# package file it names is there), or by the test that runs
# that recipe (batch_test.sh, ssh_test.sh, slurm_test.sh), or by .ci/run (the test suite,
# which cannot run inside itself); the cmd.exe lines are run by zip_test.sh
# in the Windows build. The output the Quick start shows is the
# real output; the example values in the README, the manual page and docs/
# are those of the example record; the Layout list names every file of src/
# and nothing else.
#   readme_test.sh SOURCE_DIR VERSION [python BINARY | typed]
# With "python", runs the README's Python lines and the manual page's ways of
# making a sample file instead, on the example records' CSV files as BINARY
# writes them. With "typed", types every section in order for real, in a
# fresh clone as root (.ci/readme; docs/checks.md runs it in fresh roots).
set -euo pipefail
. "$(dirname "$0")/require.sh"
source=$1 version=$2 mode=${3:-shell}
readme=$source/README.md
expected_csv=$source/tests/data/RUN1.csv
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

# The lines of the README's code blocks of one language.
blocks() {
  awk -v lang="$1" '/^```/ { if (inside) inside = 0; else inside = ($0 == "```" lang); next }
    inside' "$readme"
}

if [ "$mode" = typed ]; then
  # Every line of every section, in the README's order, typed into one
  # shell in this clone as a new user would: apt-get and sudo for real, the
  # Python blocks given to python3, the first line that fails ending the
  # run. The machines a section takes for granted stand in on this one: the
  # two ssh hosts and a Slurm cluster of one node, each started (with the
  # packages it needs) just before the section's first line that uses it.
  # Only for a fresh clone in a fresh root, which it changes for good.
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the README typed for real installs packages: run it as root in a fresh root" >&2
    exit 77
  fi
  cd "$source"
  [ ! -e build ] && [ ! -e records ] && [ ! -e venv ] ||
    { echo "the README is typed in a fresh clone: this one has build, records or venv"; exit 2; }
  tests=$source/tests
  # Where the machines a section needs stand in, their packages are
  # installed without starting their services (Debian's policy hook says no).
  steps=$scratch/steps.sh
  cat >"$steps" <<'PRELUDE'
set -uo pipefail
. "$README_TESTS/require.sh"
readme_count=0 readme_skipped=0 cgroup_mount= scratch=$README_SCRATCH
stop_cluster() { :; }
stop_servers() { :; }
pids=()
# Each stop waits for every child, so the ssh servers go first, then the
# cluster, then what is left of the servers.
trap 'for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null; done
  stop_cluster; stop_servers; [ -z "$cgroup_mount" ] || umount "$cgroup_mount"' EXIT
readme_show() {  # a line's output: up to 6 lines, else its first 2 and last 3
  if [ "$(wc -l <"$1")" -le 6 ]; then
    sed 's/^/    /' "$1"
  else
    sed -n '1,2s/^/    /p' "$1"
    echo "    ..."
    # CTest's summary line, wherever it is.
    grep -E '^[0-9]+% tests passed' "$1" | sed 's/^/    /'
    tail -n 3 "$1" | sed 's/^/    /'
  fi
}
readme_type() {  # section, line[, file of the output the README shows]
  readme_count=$((readme_count + 1))
  printf '[%s] $ %s\n' "$1" "$2"
  readme_start=$SECONDS
  eval "$2" </dev/null >"$scratch/out" 2>&1
  readme_status=$?
  readme_show "$scratch/out"
  [ $((SECONDS - readme_start)) -lt 10 ] || echo "    ($((SECONDS - readme_start)) s)"
  if [ "$readme_status" -ne 0 ]; then
    tail -n 40 "$scratch/out"
    echo "the README's line failed with status $readme_status, in \"$1\": $2"
    exit 1
  fi
  if [ $# -ge 3 ] && ! cmp -s "$3" "$scratch/out"; then
    echo "the README shows other output, in \"$1\", for: $2"
    diff "$3" "$scratch/out" | head -n 20
    exit 1
  fi
}
readme_python() {  # section, file of the block, file of the checks after it
  readme_count=$((readme_count + 1))
  printf '[%s] python3 <<EOF\n%s\nEOF\n' "$1" "$(cat "$2")"
  cat "$2" "$3" >"$scratch/block.py"
  python3 "$scratch/block.py" </dev/null >"$scratch/out" 2>&1
  readme_status=$?
  readme_show "$scratch/out"
  [ "$readme_status" -eq 0 ] ||
    { echo "the README's Python lines failed, in \"$1\""; exit 1; }
}
readme_skip() {  # section, line, why
  readme_skipped=$((readme_skipped + 1))
  printf '[%s] $ %s\n    not typed: %s\n' "$1" "$2" "$3"
}
readme_machines() {  # packages...: installed as a cluster's administrator would
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" \
    >"$scratch/machines.log" 2>&1 || { tail -n 20 "$scratch/machines.log"; exit 1; }
  rm -f /usr/sbin/policy-rc.d
}
readme_cluster() {
  echo "(a Slurm cluster of one node, slurmctld and slurmd on the loopback, stands in for the cluster)"
  readme_machines slurmctld slurmd munge
  PATH=$PATH:/usr/sbin
  mkdir -p "$scratch/cluster"
  scratch=$README_SCRATCH/cluster
  . "$README_TESTS/slurm_cluster.sh"
  start_controller_and_node
  scratch=$README_SCRATCH
}
readme_hosts() {
  echo "(two ssh servers on the loopback, host1 and host2, stand in for the hosts)"
  readme_machines openssh-server
  mkdir -p "$scratch/hosts"
  scratch=$README_SCRATCH/hosts bin=$(dirname "$(command -v rec2csv)")
  . "$README_TESTS/ssh_hosts.sh"
  scratch=$README_SCRATCH
}
PRELUDE
  # The steps, from the README: its sh and python blocks, the output blocks
  # after the Quick start's and the logger's head, and the output the
  # Python section's line prints.
  awk '/^The conversion prints nothing/ { found = 1 } found && /^```text$/ { inside = 1; next }
    inside && /^```$/ { exit } inside' "$readme" >"$scratch/shown-RUN1"
  awk '/^rec2csv --digits 17/ { found = 1 } found && /^```text$/ { inside = 1; next }
    inside && /^```$/ { exit } inside' "$readme" >"$scratch/shown-LOGGER"
  sed -n 's/^prints `\(\[.*\]\)`.*/\1/p' "$readme" >"$scratch/shown-python"
  cat >"$scratch/checks.py" <<'EOF'
# What the README says of these lines, held to the files the sections before wrote.
assert len(frame) == 512 and list(frame.columns) == ["x", "y"], frame
assert len(x) == 512 and frame["y"][0] == y[0] == -0.5
text = [[float(v) for v in line.split(",")] for line in open("examples/LOGGER.csv")]
assert exact.values.tolist() == text, "the 17 digits did not read back exactly"
print(f"{len(frame)} rows of RUN1; the {len(text)} x,y pairs of LOGGER at 17 digits read back exactly")
EOF
  section= cluster_started=false blocks=0 lang= block=
  while IFS= read -r text; do
    if [[ $text == '```'* ]]; then
      if [ -z "$lang" ]; then
        lang=${text#'```'} block=$scratch/block$((++blocks))
        : >"$block"
        continue
      fi
      case $lang in
        python) printf 'readme_python %q %q %q\n' "$section" "$block" "$scratch/checks.py" >>"$steps" ;;
        sh | text | "") ;;
        bat) printf 'readme_skip %q %q %q\n' "$section" "$(head -n 1 "$block")" \
               "cmd.exe's, which the windows_zip test runs under wine" >>"$steps" ;;
        *) printf 'readme_skip %q %q %q\n' "$section" "$(head -n 1 "$block")" \
             "$lang's, which Debian lacks" >>"$steps" ;;
      esac
      lang=
      continue
    fi
    case $lang in
      "") [[ $text == "## "* ]] && section=${text#\#\# }; continue ;;
      sh) ;;
      *) printf '%s\n' "$text" >>"$block"; continue ;;
    esac
    shown=()
    case $text in
      "head -n 3 examples/RUN1.csv") shown=("$scratch/shown-RUN1") ;;
      "head -n 3 examples/LOGGER.csv") shown=("$scratch/shown-LOGGER") ;;
      "venv/bin/python3 -c "*) shown=("$scratch/shown-python") ;;
    esac
    if [ "$section" = "On a Slurm cluster" ] && [ "$cluster_started" = false ] &&
      [[ $text != *"apt-get install"* ]]; then
      echo readme_cluster >>"$steps"
      cluster_started=true
    fi
    [[ $text == *"parallel -S host1,host2"* ]] && echo readme_hosts >>"$steps"
    if [[ $text == *"  # online" ]]; then
      printf 'readme_skip %q %q %q\n' "$section" "$text" \
        "it needs the package index online" >>"$steps"
    else
      printf 'readme_type %q %q %s\n' "$section" "$text" "${shown[*]:+$(printf %q "${shown[0]}")}" >>"$steps"
    fi
  done <"$readme"
  cat >>"$steps" <<'EOF'
echo "typed $readme_count of the README's lines and blocks in order, every one of them succeeded; $readme_skipped not typed, as said"
EOF
  README_SCRATCH=$scratch README_TESTS=$tests bash "$steps"
  exit
fi

if [ "$mode" = python ]; then
  require python3 python3
  python3 -c 'import numpy, pandas' 2>/dev/null ||
    { echo "this test needs NumPy and pandas: install them with apt-get install python3-numpy python3-pandas"; exit 77; }
  mkdir "$scratch/examples"
  cp "$expected_csv" "$scratch/examples/RUN1.csv"
  cp "$source/examples/LOGGER.hdr" "$source/examples/LOGGER.dat" "$scratch/examples/"
  "$4" --digits 17 "$scratch/examples/LOGGER"
  cp "$source/examples/RUN1.dat" "$scratch/expected.dat"
  blocks python >"$scratch/readme.py"
  [ -s "$scratch/readme.py" ] || fail "the README has no Python lines"
  # The manual page's two ways of making a sample file, from the codes and
  # from the values, must give back the example's samples.
  man_lines=$(sed -n 's/\\(aq/'"'"'/g; s/\\-/-/g; /^python3 -c /p; /^numpy\.clip(/p' \
    "$source/docs/rec2csv.1.in")
  [ "$(printf '%s\n' "$man_lines" | wc -l)" -eq 2 ] ||
    fail "the manual page lacks its two ways of making a sample file"
  codes_command=$(printf '%s\n' "$man_lines" | sed -n 1p)
  values_line=$(printf '%s\n' "$man_lines" | sed -n 2p)
  cd "$scratch"
  cat >>readme.py <<EOF
assert len(frame) == 512, len(frame)
assert list(frame.columns) == ["x", "y"]
assert len(x) == 512 and len(y) == 512
assert frame["y"][0] == y[0] == -0.5 and x[511] == frame["x"][511] == 5.11e-4
# What the README says of --digits 17: pandas' round-trip parser reads each
# value back as the double Python's own float() makes of the text.
text = [[float(v) for v in line.split(",")] for line in open("examples/LOGGER.csv")]
assert len(text) == 512 and exact.values.tolist() == text
# What the README warns of: without header=None the first line is lost.
assert len(pandas.read_csv("examples/RUN1.csv")) == 511
v = y
$values_line
with open("codes.txt", "w") as codes:
    codes.writelines(f"{c}\n" for c in open("expected.dat", "rb").read(512))
EOF
  python3 readme.py
  cmp RUN2.dat expected.dat
  rm RUN2.dat
  bash -c "$codes_command"
  cmp RUN2.dat expected.dat
  echo "the README's Python lines read the example CSV; both ways of making a sample file give its samples back"
  exit 0
fi

require cmake cmake
require dpkg-deb dpkg
require man man-db

# The example values: each x,y pair is a line of the example's CSV file, and
# each single value one of its values. docs/arithmetic.md is left out: its
# values illustrate the rounding rules on inputs of its own.
number='-?[0-9]\.[0-9]{3}e[-+][0-9]{3}'
tr ',' '\n' <"$expected_csv" | sort -u >"$scratch/values"
checked=0
for doc in "$readme" "$source"/docs/*.md "$source/docs/rec2csv.1.in"; do
  [ "$(basename "$doc")" = arithmetic.md ] && continue
  while IFS= read -r found; do
    checked=$((checked + 1))
    if [[ $found == *,* ]]; then
      grep -qxF -- "$found" "$expected_csv" ||
        fail "$(basename "$doc") shows $found, which is no line of the example's CSV"
    else
      grep -qxF -- "$found" "$scratch/values" ||
        fail "$(basename "$doc") shows $found, which is no value of the example's CSV"
    fi
  done < <(sed 's/\\-/-/g' "$doc" | grep -oE -e "$number(,$number)?")
done
[ "$checked" -gt 0 ] || fail "no example values found"

# The Layout list: each src/ name it gives (a file, a pattern or a folder)
# exists, and every file below src/ is named or lies in a folder named.
layout=$(sed -n '/^## Layout$/,/^## /p' "$readme")
mapfile -t named < <(printf '%s\n' "$layout" | grep -oE 'src/[A-Za-z0-9_.*/]+' | sed 's/\.$//')
covered=()
for name in "${named[@]}"; do
  mapfile -t matches < <(cd "$source" && compgen -G "$name" || true)
  [ "${#matches[@]}" -gt 0 ] || fail "the Layout list names $name, which src/ lacks"
  covered+=("${matches[@]}")
done
while IFS= read -r file; do
  named_here=false
  for name in "${covered[@]}"; do
    case $name in
      */) [[ $file == "$name"* ]] && named_here=true ;;
      *) [ "$file" = "$name" ] && named_here=true ;;
    esac
  done
  $named_here || fail "the Layout list does not name $file"
done < <(cd "$source" && find src -type f | sort)

# The shell commands, sorted by who runs them.
mapfile -t commands < <(blocks sh)
[ "${#commands[@]}" -gt 0 ] || fail "the README has no shell commands"
here=()
for line in "${commands[@]}"; do
  case $line in
    "find records "*" xargs "* | "parallel -0 -a names "*) ;;         # batch_test.sh
    "rec2csv -r "* | "rec2csv -j 0 "*) ;;                              # batch_test.sh
    "find records "*" parallel -S host1,host2 "*) ;;                   # ssh_test.sh
    "find records "*" >names" | "/usr/share/rec2csv/rec2csv-array "*) ;; # slurm_test.sh
    "python3 -m venv "* | "venv/bin/python3 "*) ;;                     # python_test.sh
    "tr '\0' '\n' <failed") ;;                                         # batch_test.sh
    "while "*"squeue"* | "/usr/local/share/rec2csv/rec2csv-array "*) ;; # slurm_test.sh
    # The Windows build is CI's mingw stage; here the preset must exist.
    "cmake --workflow --preset windows")
      grep -q '"name": "windows"' "$source/CMakePresets.json" ||
        fail "CMakePresets.json lacks the windows preset" ;;
    "cmake --preset test && "*)
      grep -qxF -- "$line" "$source/.ci/run" ||
        fail ".ci/run does not run the README's command: $line" ;;
    *) here+=("$line") ;;
  esac
done

# Every package the README installs is here, or the test is skipped.
missing=()
for line in "${commands[@]}"; do
  [[ $line == *"apt-get install "* ]] || continue
  read -r -a words <<<"$line"
  installing=0
  for word in "${words[@]}"; do
    case $word in
      install) [ "$installing" = apt ] && installing=1 ;;
      apt-get) installing=apt ;;
      "&&") installing=0 ;;
      -y | ./*.deb) ;;
      *) [ "$installing" = 1 ] && ! dpkg -s "$word" >/dev/null 2>&1 && missing+=("$word") ;;
    esac
  done
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: the README's commands need apt-get install ${missing[*]}" >&2
  exit 77
fi

# A copy of the sources, in which the commands run as the README gives them.
# sudo runs the command as it is, installing into a scratch root; apt-get
# only checks.
tar --exclude=./build --exclude=./.git -C "$source" -cf - . |
  (mkdir "$scratch/src" && tar -C "$scratch/src" -xf -)
mkdir "$scratch/bin"
cat >"$scratch/bin/sudo" <<EOF
#!/usr/bin/env bash
DESTDIR="$scratch/root" exec "\$@"
EOF
cat >"$scratch/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
# What the README's apt-get lines would install: each package present here,
# each package file there and named for this version.
[ "$1" = update ] && exit 0
[ "$1" = install ] || { echo "apt-get $1: not a README command"; exit 1; }
shift
for p in "$@"; do
  case $p in
    -y) ;;
    ./*.deb)
      [ -f "$p" ] || { echo "no package file $p"; exit 1; }
      [ "$(dpkg-deb -f "$p" Version)" = "$REC2CSV_VERSION" ] ||
        { echo "$p is not version $REC2CSV_VERSION"; exit 1; } ;;
    *)
      dpkg -s "$p" >/dev/null 2>&1 || { echo "the README installs $p, which is not installed here"; exit 1; } ;;
  esac
done
EOF
chmod +x "$scratch/bin/sudo" "$scratch/bin/apt-get"
cd "$scratch/src"
exports=
for line in "${here[@]}"; do
  echo "\$ $line"
  # man finds the page where the install before put it.
  # What an export sets holds for the lines after it, as in one shell.
  PATH="$scratch/bin:$PATH" REC2CSV_VERSION=$version MANPATH="$scratch/root/usr/local/share/man" \
    MANWIDTH=80 bash -c "$exports$line" >"$scratch/out" 2>"$scratch/err" ||
    { cat "$scratch/out" "$scratch/err"; fail "the README's command failed: $line"; }
  case $line in
    "export "*) exports+="$line; " ;;
    "rec2csv examples/RUN1")
      [ ! -s "$scratch/out" ] || fail "the conversion printed something" ;;
    "head -n "*" examples/RUN1.csv")
      # The output shown is the block after the last shell block before it.
      shown=$(awk '/^The conversion prints nothing/ { found = 1 } found && /^```text$/ { inside = 1; next }
        inside && /^```$/ { exit } inside' "$readme")
      [ "$shown" = "$(cat "$scratch/out")" ] ||
        fail "the README shows other lines than the example's CSV begins with" ;;
    *"&& man rec2csv")
      grep -q '^EXIT STATUS' "$scratch/out" || fail "man rec2csv did not show the manual page" ;;
    "head -n "*" examples/LOGGER.csv")
      shown=$(awk '/^rec2csv --digits 17/ { found = 1 } found && /^```text$/ { inside = 1; next }
        inside && /^```$/ { exit } inside' "$readme")
      [ "$shown" = "$(cat "$scratch/out")" ] ||
        fail "the README shows other lines than the logger's CSV begins with" ;;
  esac
done
cmp examples/LOGGER.svg "$source/docs/LOGGER.svg" ||
  fail "docs/LOGGER.svg is not the logger record's picture"
cmp examples/RUN1.csv "$expected_csv"
test -x "$scratch/root/usr/local/bin/rec2csv"
test -f "$scratch/root/usr/local/share/man/man1/rec2csv.1.gz"
echo "ran ${#here[@]} of the README's ${#commands[@]} shell commands here; $checked example values checked"
