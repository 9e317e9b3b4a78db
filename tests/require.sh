# Sourced by the test scripts: `require COMMAND PACKAGE` ends the test as
# skipped (status 77, which CTest reports as such) with a message naming the
# Debian package, when a tool it needs is missing. Run as a program,
# `require.sh COMMAND PACKAGE -- PROGRAM ARGS...` checks the same and then
# runs PROGRAM.
require() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "skipped: this test needs $1: install it with apt-get install $2" >&2
    exit 77
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  command=$1 package=$2
  shift 2
  [ "${1:-}" = -- ] && shift
  require "$command" "$package"
  exec "$@"
fi
