#!/usr/bin/env bash
# The Python module as a user installs it, in copies of the sources: the
# README's `pip install .`, with Debian's wheels of setuptools standing in for
# PyPI's, and the README's line and the output it shows; its offline form on
# the system's setuptools; a wheel made with `pip wheel`, installed into a
# fresh virtual environment, where the docstrings' examples and the pytest
# suite run against the command and the C library; and the message of a
# setuptools that needs the missing wheel package.
#   python_test.sh SOURCE_DIR BINARY VALUES_PROGRAM
set -euo pipefail
. "$(dirname "$0")/require.sh"
source=$1 binary=$2 values=$3
# The system's Python, where Debian's packages of these modules live.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
require "$python" python3
missing=()
"$python" -c 'import ensurepip' 2>/dev/null || missing+=(python3-venv)
"$python" -c 'import setuptools' 2>/dev/null || missing+=(python3-setuptools)
"$python" -c 'import pytest' 2>/dev/null || missing+=(python3-pytest)
"$python" -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
# What build isolation installs, from Debian's wheels instead of PyPI.
wheels=/usr/share/python-wheels
compgen -G "$wheels/setuptools-*.whl" >/dev/null || missing+=(python3-setuptools-whl)
compgen -G "$wheels/wheel-*.whl" >/dev/null || missing+=(python3-wheel-whl)
# setuptools before 70.1 makes wheels with the wheel package.
"$python" -c 'import setuptools, sys; sys.exit(int(setuptools.__version__.split(".")[0]) < 70)' \
  2>/dev/null || "$python" -c 'import wheel' 2>/dev/null || missing+=(python3-wheel)
include=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
[ -f "$include/Python.h" ] || missing+=(python3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: this test needs apt-get install ${missing[*]}" >&2
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

copy() {  # a fresh copy of the sources, as a clone has them, to work in
  cd "$scratch"
  rm -rf "$scratch/src"
  mkdir "$scratch/src"
  (cd "$source" && cp -r CMakeLists.txt LICENSE pyproject.toml setup.py src include \
    python examples "$scratch/src/")
  cd "$scratch/src"
}
mkdir "$scratch/bin"
ln -s "$(command -v "$python")" "$scratch/bin/python3"
export PATH="$scratch/bin:$PATH" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
# The README's lines, as a user types them in the sources.
mapfile -t lines < <(awk '/^```/ { inside = !inside && $0 == "```sh"; next }
  inside && (/^python3 -m venv / || /^venv\/bin\/python3 /)' "$source/README.md")
# The offline install, the line that reads a record and the online install
# (marked "# online", which the comment leaves out when typed).
online= offline= read_line=
for line in "${lines[@]}"; do
  case $line in
    venv/bin/python3*) read_line=$line ;;
    *--no-build-isolation*) offline=$line ;;
    *"  # online") online=${line%  # online} ;;
  esac
done
[ "${#lines[@]}" -eq 3 ] && [ -n "$online" ] && [ -n "$offline" ] && [ -n "$read_line" ] ||
  { echo "the README lacks its install line, its line that reads a record and its offline install line"; exit 1; }
lines=("$online" "$read_line" "$offline")
venv_python=$scratch/src/venv/bin/python3
shown=$(sed -n 's/^prints `\(\[.*\]\)`.*/\1/p' "$source/README.md")

# Online: build isolation installs what pyproject.toml asks for.
copy
PIP_FIND_LINKS=$wheels bash -c "${lines[0]} --quiet"
# The module is the installed one, not the copy of the sources.
rm -rf python
test "$(bash -c "${lines[1]}")" = "$shown"

# Offline, on the system's setuptools; its wheel, made once more with
# `pip wheel`, serves the tests in a virtual environment of its own.
copy
bash -c "${lines[2]} --quiet"
venv/bin/pip wheel --quiet --no-build-isolation --no-deps -w "$scratch/dist" .
rm -rf python
test "$(bash -c "${lines[1]}")" = "$shown"
wheel_file=$(compgen -G "$scratch/dist/rec2csv-*.whl")
"$python" -m venv --system-site-packages "$scratch/wheel-venv"
"$scratch/wheel-venv/bin/pip" install --quiet "$wheel_file"
# In the sources' copy without python/, for the examples the docstrings read.
"$scratch/wheel-venv/bin/python3" -c 'import doctest, sys, rec2csv
failed, tried = doctest.testmod(rec2csv)
print(f"doctest: {tried} examples, {failed} failed")
sys.exit(1 if failed or not tried else 0)'
REC2CSV_BINARY=$binary REC2CSV_VALUES=$values REC2CSV_EXAMPLES=$source/examples \
  "$scratch/wheel-venv/bin/python3" -m pytest -q -p no:cacheprovider "$source/python/tests"

# A setuptools older than 70.1 without the wheel package, as a virtual
# environment without the system's packages has it where Python still
# brings setuptools along (Debian 12's 3.11).
"$python" -m venv "$scratch/old-venv"
old=$scratch/old-venv/bin/python3
if "$old" -c 'import setuptools, sys; sys.exit(tuple(map(int, setuptools.__version__.split(".")[:2])) >= (70, 1))' 2>/dev/null &&
  ! "$old" -c 'import wheel' 2>/dev/null; then
  copy
  status=0
  "$old" -m pip install --no-build-isolation . >"$scratch/old.out" 2>&1 || status=$?
  [ "$status" -ne 0 ] && grep -q "rec2csv: setuptools [0-9.]* makes wheels with the wheel package, which is missing" "$scratch/old.out" ||
    { cat "$scratch/old.out"; echo "a setuptools without wheel gave no clear message"; exit 1; }
  echo "setuptools $("$old" -c 'import setuptools; print(setuptools.__version__)') without wheel: the build names the wheel package"
fi
