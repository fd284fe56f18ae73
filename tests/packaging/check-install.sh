#!/usr/bin/env bash
# Installs into a scratch prefix over an older bundle, checks that the old
# bundle was replaced whole, then moves the installed bundle to another folder
# and loads it there.
set -euo pipefail
build=$1
render=$2
fail() { echo "install check: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

old="$tmp/prefix/OFX/Plugins/Zarvik.ofx.bundle"
mkdir -p "$old/Contents/Linux-x86-64"
echo stale > "$old/Contents/Linux-x86-64/left-over.so"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[ -f "$old/Contents/Linux-x86-64/Zarvik.ofx" ] || fail "bundle not installed"
[ ! -e "$old/Contents/Linux-x86-64/left-over.so" ] || fail "older bundle not replaced whole"

mkdir -p "$tmp/elsewhere"
mv "$old" "$tmp/elsewhere/"
"$render" --bundle "$tmp/elsewhere/Zarvik.ofx.bundle" --list-looks >/dev/null ||
  fail "moved bundle does not load"
echo "install check: ok"
