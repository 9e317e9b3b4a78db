#!/usr/bin/env bash
# The Python module as a user installs it: `pip install` offline into a
# fresh virtual environment from a copy of the sources, on the system's
# setuptools; then its docstrings' examples, the line the README promises,
# and the pytest suite against the command and the C library.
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

mkdir "$scratch/src"
(cd "$source" && cp -r CMakeLists.txt LICENSE pyproject.toml setup.py src include \
  python examples "$scratch/src/")
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/python" -m pip install --no-build-isolation --no-index \
  --quiet "$scratch/src"
venv_python=$scratch/venv/bin/python

cd "$scratch/src"
# The module is the installed one, not the copy of the sources.
rm -rf python
"$venv_python" -c 'import doctest, sys, rec2csv
failed, tried = doctest.testmod(rec2csv)
print(f"doctest: {tried} examples, {failed} failed")
sys.exit(1 if failed or not tried else 0)'
test "$("$venv_python" -c "import rec2csv; print(rec2csv.read('examples/RUN1').y[:3])")" \
  = "[-0.5  -0.14  0.1 ]"
REC2CSV_BINARY=$binary REC2CSV_VALUES=$values REC2CSV_EXAMPLES=$source/examples \
  "$venv_python" -m pytest -q -p no:cacheprovider "$source/python/tests"
