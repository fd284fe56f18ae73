#!/usr/bin/env bash
# Checks the bundle's layout: the binary, Info.plist naming it, and the icon
# named after the plug-in identifier.
set -euo pipefail
bundle=$1
identifier=$2
arch=${3:-Linux-x86-64}
fail() { echo "bundle contents: $*" >&2; exit 1; }
[ -f "$bundle/Contents/$arch/Zarvik.ofx" ] || fail "no binary"
[ -f "$bundle/Contents/Info.plist" ] || fail "no Info.plist"
grep -q "<string>Zarvik.ofx</string>" "$bundle/Contents/Info.plist" || fail "Info.plist names no executable"
grep -q "<string>$identifier</string>" "$bundle/Contents/Info.plist" || fail "Info.plist names another identifier"
[ -s "$bundle/Contents/Resources/$identifier.png" ] || fail "no icon $identifier.png"
# The plug-in record carries the same identifier.
grep -qa "$identifier" "$bundle/Contents/$arch/Zarvik.ofx" || fail "binary has another identifier"
echo "bundle contents: ok"
