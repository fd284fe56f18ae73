#!/usr/bin/env bash
# Loads, describes and renders the built bundle on an older system: a minimal
# Debian 11 root (glibc 2.31), made with debootstrap from the Debian mirror this
# machine's apt uses and kept in ROOT for later runs. Then checks the golden
# digests there (same pixels on that C library as on this one).
#   old-system.sh ROOT BUILD_DIR
set -euo pipefail
root=$1
build=$2
fail() { echo "old system check: $*" >&2; exit 1; }

# The first mirror of a non-security Debian suite in the apt sources, in the
# deb822 (.sources) or the one-line (sources.list) format.
apt_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; suites = ""; types = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          split($i, kv, ":[ \t]*")
          key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2)
          sub(/^[ \t]+/, "", value)
          if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "types") types = value
          else if (key == "enabled") enabled = tolower(value)
        }
        if (enabled == "no" || types !~ /(^| )deb( |$)/ || uris == "") next
        if (suites ~ /security/ || uris ~ /security/) next
        split(uris, u, " "); print u[1]; exit
      }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" && $0 !~ /security/ {
        for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; exit }
      }' "$f"
  done
}

if [ ! -f "$root/.complete" ]; then
  command -v debootstrap >/dev/null || fail "debootstrap is not installed"
  mirror=$(apt_mirror | head -n 1)
  [ -n "$mirror" ] || fail "no Debian mirror found in the apt sources"
  rm -rf "$root"
  mkdir -p "$(dirname "$root")"
  log="$root.log"
  echo "making a Debian 11 root in $root"
  if ! timeout 600 debootstrap --variant=minbase bullseye "$root" "$mirror" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "debootstrap failed"
  fi
  touch "$root/.complete"
fi

loader=$build/tests/zarvik_load_and_render
[ -x "$loader" ] || fail "no loader at $loader"
[ -d "$build/Zarvik.ofx.bundle" ] || fail "no bundle in $build"
rm -rf "$root/zarvik"
mkdir -p "$root/zarvik"
digests=$build/tests/zarvik_digest_check
[ -x "$digests" ] || fail "no digest check at $digests"
cp -R "$build/Zarvik.ofx.bundle" "$loader" "$digests" "$root/zarvik/"

# Runs a program on the root's glibc: chrooted as root, in a private mount
# namespace that gives the root a /proc (the processor count) and disappears
# with it; otherwise through the root's own dynamic loader and libraries.
if [ "$(id -u)" -eq 0 ]; then
  here=""
  in_root() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private sh -c \
      'root=$1; shift; mount -t proc proc "$root/proc" && exec chroot "$root" "$@"' sh "$root" "$@"
  }
else
  here=$(cd "$root" && pwd)
  in_root() {
    "$here/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2" \
      --library-path "$here/lib/x86_64-linux-gnu:$here/usr/lib/x86_64-linux-gnu" "$@"
  }
fi

version=$(in_root "$here/lib/x86_64-linux-gnu/libc.so.6" | head -n 1) ||
  fail "the root's C library does not run"
echo "root: $version"
out=$(in_root "$here/zarvik/zarvik_load_and_render" "$here/zarvik/Zarvik.ofx.bundle" 2>&1) ||
  fail "the bundle failed in the root: $out"
echo "$out"
case "$out" in "load and render: ok"*) ;; *) fail "unexpected output" ;; esac
out=$(in_root "$here/zarvik/zarvik_digest_check" 2>&1) || {
  printf '%s\n' "$out" | grep DIFFERS >&2 || printf '%s\n' "$out" >&2
  fail "the golden digests differ in the root"
}
printf '%s\n' "$out" | tail -n 1
