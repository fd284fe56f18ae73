#!/usr/bin/env bash
# Checks the built Windows binary: a 64-bit DLL that imports only system
# DLLs and exports exactly the two entry points; given a version, also its
# version resource (what the file's properties show).
set -euo pipefail
binary=$1
version=${2:-}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
fail() { echo "bundle check: $*" >&2; exit 1; }

[ -f "$binary" ] || fail "no binary at $binary"
headers=$("$objdump" -p "$binary")
grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a 64-bit Windows binary"
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | ucrtbase.dll | api-ms-win-*) ;;
    *) fail "imports $dll" ;;
  esac
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
# The export table lists its names after "[Ordinal/Name Pointer] Table".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF; next} on {on = 0}' <<<"$headers" | sort)
expected=$'OfxGetNumberOfPlugins\nOfxGetPlugin'
[ "$exports" = "$expected" ] || fail "exports: $(printf '%s ' $exports)"
if [ -n "$version" ]; then
  # The resource's strings are UTF-16: each name is followed by its value.
  resource=$(strings -a -el "$binary")
  for pair in "ProductName=Zarvik" "CompanyName=Tavisk Brennel" "ProductVersion=$version" \
    "FileVersion=$version" "OriginalFilename=Zarvik.ofx"; do
    name=${pair%%=*}
    value=$(awk -v name="$name" 'found {print; exit} $0 == name {found = 1}' <<<"$resource")
    [ "$value" = "${pair#*=}" ] || fail "version resource: $name is '${value}', not '${pair#*=}'"
  done
fi
echo "bundle check: ok ($(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' '))"
