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
exec wine "$@"
