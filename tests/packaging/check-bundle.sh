#!/usr/bin/env bash
# Checks the built plug-in binary's dynamic section: only the C, maths and
# thread libraries are needed, no RPATH or RUNPATH, exactly the two entry
# points exported (unversioned), and no C++ runtime dependency.
set -euo pipefail
binary=$1
fail() { echo "bundle check: $*" >&2; exit 1; }

[ -f "$binary" ] || fail "no binary at $binary"
dyn=$(readelf -d --wide "$binary")
while read -r lib; do
  case "$lib" in
    libc.so.6 | libm.so.6 | libpthread.so.0 | ld-linux-x86-64.so.2) ;;
    *) fail "needs $lib" ;;
  esac
done < <(printf '%s\n' "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if printf '%s\n' "$dyn" | grep -Eq '\((RPATH|RUNPATH)\)'; then fail "has an RPATH or RUNPATH"; fi

syms=$(readelf --dyn-syms --wide "$binary" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" {print $8}')
expected=$'OfxGetNumberOfPlugins\nOfxGetPlugin'
actual=$(printf '%s\n' "$syms" | sort)
[ "$actual" = "$expected" ] || fail "exports: $(printf '%s ' $actual)"

if readelf --dyn-syms --wide "$binary" | grep -Eq 'GLIBCXX|CXXABI|GCC_[0-9]'; then
  fail "refers to the C++ runtime or libgcc dynamically"
fi
echo "bundle check: ok"
