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
#   readme_test.sh SOURCE_DIR VERSION [python]
# With "python", runs the README's Python lines and the manual page's ways of
# making a sample file instead, on the example record's CSV file.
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

if [ "$mode" = python ]; then
  require python3 python3
  python3 -c 'import numpy, pandas' 2>/dev/null ||
    { echo "this test needs NumPy and pandas: install them with apt-get install python3-numpy python3-pandas"; exit 77; }
  mkdir "$scratch/examples"
  cp "$expected_csv" "$scratch/examples/RUN1.csv"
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
for line in "${here[@]}"; do
  echo "\$ $line"
  # man finds the page where the install before put it.
  PATH="$scratch/bin:$PATH" REC2CSV_VERSION=$version MANPATH="$scratch/root/usr/local/share/man" \
    MANWIDTH=80 bash -c "$line" >"$scratch/out" 2>"$scratch/err" ||
    { cat "$scratch/out" "$scratch/err"; fail "the README's command failed: $line"; }
  case $line in
    "build/release/rec2csv examples/RUN1")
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
      shown=$(awk '/^build\/release\/rec2csv --digits 17/ { found = 1 } found && /^```text$/ { inside = 1; next }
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
