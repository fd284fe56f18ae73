#!/usr/bin/env bash
# Checks that a binary loads on glibc CEILING (default 2.28) and later: none of
# the symbol versions it requires, in its version needs or on its undefined
# dynamic symbols, is newer than CEILING or private to glibc, and it refers to
# no versioned C++ runtime or libgcc symbol.
set -euo pipefail
binary=$1
ceiling=${2:-2.28}
fail() { echo "glibc check: $*" >&2; exit 1; }

[ -f "$binary" ] || fail "no binary at $binary"
needs=$(readelf -V --wide "$binary" | sed -n '/^Version needs section/,/^$/p' |
  sed -n 's/.*Name: \([^ ]*\).*/\1/p')
undefined=$(readelf --dyn-syms --wide "$binary" | awk '$7 == "UND" && $8 ~ /@/ {print $8}' |
  sed 's/.*@//')
versions=$(printf '%s\n%s\n' "$needs" "$undefined" | sed '/^$/d' | sort -u -V)

highest=""
while read -r version; do
  case "$version" in
    GLIBC_PRIVATE) fail "refers to GLIBC_PRIVATE" ;;
    GLIBC_[0-9]*)
      number=${version#GLIBC_}
      [ "$(printf '%s\n%s\n' "$number" "$ceiling" | sort -V | tail -n 1)" = "$ceiling" ] ||
        fail "needs $version, above GLIBC_$ceiling"
      highest=$version ;;
    GLIBCXX_* | CXXABI_* | GCC_*) fail "refers to the C++ runtime or libgcc ($version)" ;;
  esac
done <<<"$versions"
echo "glibc check: ok, highest ${highest:-none}"
