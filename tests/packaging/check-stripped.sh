#!/usr/bin/env bash
# Checks a shipped plug-in binary (Linux or Windows) and its debug file: the
# binary carries no debug information and no symbol table, names the debug
# file with its checksum (.gnu_debuglink), and neither of them holds any of
# the folders given after the two files (the source and build folders).
set -euo pipefail
binary=$1
debug=$2
shift 2
objdump=${OBJDUMP:-objdump}
objcopy=${OBJCOPY:-objcopy}
fail() { echo "stripped check: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[ -f "$binary" ] || fail "no binary at $binary"
[ -f "$debug" ] || fail "no debug file at $debug"
sections=$("$objdump" -h "$binary")
if grep -q ' \.debug_' <<<"$sections"; then fail "$binary carries debug information"; fi
grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$binary names no debug file"
symbols=$(nm "$binary" 2>&1 || true)
grep -q 'no symbols' <<<"$symbols" || fail "$binary keeps its symbol table"
grep -q ' \.debug_info ' <<<"$("$objdump" -h "$debug")" || fail "$debug holds no debug information"

# The link: the debug file's name, padding, and the CRC-32 of its bytes
# (the checksum that gzip keeps in its trailer).
"$objcopy" --dump-section ".gnu_debuglink=$tmp/link" "$binary" "$tmp/copy"
name=$(tr '\0' '\n' <"$tmp/link" | sed -n 1p)
[ "$name" = "$(basename "$debug")" ] || fail "$binary names the debug file '$name'"
named=$(tail -c 4 "$tmp/link" | od -An -tx1)
actual=$(gzip -c "$debug" | tail -c 8 | head -c 4 | od -An -tx1)
[ "$named" = "$actual" ] || fail "$binary names another $name (checksum$named, the file's$actual)"

for folder in "$@"; do
  for file in "$binary" "$debug"; do
    # grep reads everything (no -q), so no writer dies of a closed pipe.
    if strings -a "$file" | grep -cF "$folder" >/dev/null || strings -a -el "$file" | grep -cF "$folder" >/dev/null; then
      fail "$file holds the path $folder"
    fi
  done
done
echo "stripped check: ok ($(basename "$(dirname "$binary")"), $(wc -c <"$binary") bytes," \
  "debug file $(wc -c <"$debug") bytes)"
