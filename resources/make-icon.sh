#!/usr/bin/env bash
# Renders the plug-in's icon with the plug-in itself: frame 20 of the built-in
# clip at 128x128 through the "Broken RGB" look. Run from the repository after
# a build; the result is kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build/tools/zarvik-render --size 128x128 --frames 20-20 --look "Broken RGB" \
  --set rgb=5 --set channelDrop=0.5 -o "$tmp/icon.%04d.png"
cp "$tmp/icon.0020.png" resources/org.zarvik.Zarvik.png
