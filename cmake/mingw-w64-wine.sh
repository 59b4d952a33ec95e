#!/bin/sh
# Runs a cross-built Windows program under Wine: CMake's emulator for the mingw-w64 toolchain, so
# CTest and gtest_discover_tests start test binaries through it.
# Usage: mingw-w64-wine.sh WINEPREFIX PROGRAM [ARGUMENTS...]
# The Wine prefix is made once, on first use, under a lock (tests start in parallel). Nothing
# asks for a window: no display is passed on, the runtimes Wine would offer to download (.NET, a
# web browser engine) are turned off, and no menu entries are written to the user's home.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 WINEPREFIX PROGRAM [ARGUMENTS...]" >&2; exit 2; }
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=${TARVO_WINE:-wine}

if [ ! -f "$WINEPREFIX/.tarvo-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.tarvo-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1 || { echo "$0: wineboot failed in $WINEPREFIX" >&2; exit 1; }
      touch "$WINEPREFIX/.tarvo-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
