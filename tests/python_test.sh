#!/usr/bin/env bash
# The Python module as a user installs it: the README's `pip install`,
# offline, into a fresh virtual environment in a copy of the sources, on the
# system's setuptools; then the README's line and the output it shows, the
# docstrings' examples, and the pytest suite against the command and the C
# library.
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

mkdir "$scratch/src" "$scratch/bin"
(cd "$source" && cp -r CMakeLists.txt LICENSE pyproject.toml setup.py src include \
  python examples "$scratch/src/")
ln -s "$(command -v "$python")" "$scratch/bin/python3"
# The README's lines, as a user types them in the sources, offline.
mapfile -t lines < <(awk '/^```/ { inside = !inside && $0 == "```sh"; next }
  inside && (/^python3 -m venv / || /^venv\/bin\/python3 /)' "$source/README.md")
[ "${#lines[@]}" -eq 2 ] || { echo "the README lacks its two Python lines"; exit 1; }
cd "$scratch/src"
PATH="$scratch/bin:$PATH" PIP_NO_INDEX=1 bash -c "${lines[0]} --quiet"
venv_python=$scratch/src/venv/bin/python3
# The module is the installed one, not the copy of the sources.
rm -rf python
shown=$(sed -n 's/^prints `\(\[.*\]\)`.*/\1/p' "$source/README.md")
test "$(bash -c "${lines[1]}")" = "$shown"
"$venv_python" -c 'import doctest, sys, rec2csv
failed, tried = doctest.testmod(rec2csv)
print(f"doctest: {tried} examples, {failed} failed")
sys.exit(1 if failed or not tried else 0)'
REC2CSV_BINARY=$binary REC2CSV_VALUES=$values REC2CSV_EXAMPLES=$source/examples \
  "$venv_python" -m pytest -q -p no:cacheprovider "$source/python/tests"
