#!/usr/bin/env bash
# Configures the project in a scratch folder with ZARVIK_WIN64_BINARY set to
# files that are no Windows x64 plug-in binary: each configure must stop
# with the reason, before the file can go into a release bundle.
set -euo pipefail
source=$1
scratch=$2
compiler=$3
shift 3
fail() { echo "win64 binary check: $*" >&2; exit 1; }
trap 'rm -rf "$scratch"' EXIT

# Pairs of a file and the reason expected.
while [ $# -ge 2 ]; do
  file=$1 reason=$2
  shift 2
  rm -rf "$scratch"
  if cmake -S "$source" -B "$scratch" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
    -DZARVIK_TESTS=OFF -DZARVIK_TOOLS=OFF -DZARVIK_BENCH=OFF \
    -DZARVIK_WIN64_BINARY="$file" >"$scratch.log" 2>&1; then
    fail "$file was taken as the Windows binary"
  fi
  tr -s ' \n' ' ' <"$scratch.log" | grep -qF "$reason" || { cat "$scratch.log"; fail "$file: no '$reason'"; }
  rm -f "$scratch.log"
  echo "win64 binary check: $file refused ($reason)"
done
