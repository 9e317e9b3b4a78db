#!/usr/bin/env bash
# Starts and stops the wine server that the Windows build's tests share
# (tests/wine.cmake), for the prefix and runtime folder their environment
# names.
#   wine_server.sh start | stop
set -euo pipefail
. "$(dirname "$0")/require.sh"
case $1 in
  start)
    require wine "wine wine64"
    require wineserver wine
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    # wine's own processes outlive this script and keep whatever it gives
    # them open: their output goes to a log of their own, not to the test's
    # output, which CTest reads until every holder has closed it.
    log=$(dirname "$WINEPREFIX")/server.log
    mkdir -p "$(dirname "$WINEPREFIX")"
    : >"$log"
    started() {
      "$@" </dev/null >>"$log" 2>&1 || {
        echo "$* failed:"
        cat "$log"
        exit 1
      }
    }
    # A server left by an interrupted run is ended first. The prefix is made
    # once; making it starts a server of its own, which is let end before the
    # one that stays starts. Should the stop never come, that one still ends
    # ten minutes after its last program.
    if [ -d "$WINEPREFIX" ]; then
      wineserver -k </dev/null >>"$log" 2>&1 || true
      started wineserver -w
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      started wineboot -i
      started wineserver -w
    fi
    started wineserver -p600
    # A program run now finds the server up and the prefix whole.
    started wine cmd /c exit 0
    ;;
  stop)
    if command -v wineserver >/dev/null 2>&1 && [ -d "$WINEPREFIX" ]; then
      wineserver -k </dev/null >/dev/null 2>&1 || true
      wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
    ;;
  *)
    echo "usage: wine_server.sh start | stop" >&2
    exit 2
    ;;
esac
