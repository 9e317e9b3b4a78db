# Sourced by the test scripts: `require COMMAND PACKAGE` stops the test with
# a message naming the Debian package when a tool it needs is missing.
require() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "this test needs $1: install it with apt-get install $2" >&2
    exit 1
  fi
}
