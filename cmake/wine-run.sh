#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix (the first argument),
# without Wine's debug output. Used as the cross-compiling emulator, so that
# test discovery and ctest run the Windows tests unchanged.
set -euo pipefail
prefix=$1
shift
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Programs started together must not each set up a fresh prefix.
if [ ! -f "$prefix/system.reg" ]; then
  flock "$prefix/.setup" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init && wineserver --wait; }'
fi
# One server for the whole run, kept for a while after the last program:
# otherwise a program that starts while the previous one's server shuts down
# loses its connection. (Answers 2 when it runs already.)
wineserver --persistent=30 2>/dev/null || true
exec wine "$@"
