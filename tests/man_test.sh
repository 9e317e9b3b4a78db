#!/usr/bin/env bash
# The manual page renders without a single warning.
#   man_test.sh MAN_PAGE
set -euo pipefail
. "$(dirname "$0")/require.sh"
require man man-db
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  exit 1
fi
MANWIDTH=80 man -E UTF-8 -l "$1" 2>/dev/null | grep 'EXIT STATUS' >/dev/null
echo "manual page renders without warnings"
