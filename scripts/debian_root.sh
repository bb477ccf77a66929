#!/usr/bin/env bash
# Checks the library on a Debian release from this machine: makes a root of
# that release with debootstrap (Debian's packages only), clones this
# checkout into it,
# installs what the set-up installs, and runs the README's two commands
# there, the tests and then the demo, in a network namespace of their own,
# printing each one's outcome (debootstrap takes its own default package
# mirror unless DEBIAN_MIRROR names one). Run as root (debootstrap, chroot,
# mounts, unshare):
#
#   sudo bash scripts/debian_root.sh bookworm                 # Debian 12
#   sudo bash scripts/debian_root.sh trixie                   # Debian 13's own Boost
#   sudo bash scripts/debian_root.sh trixie --boost libboost1.88-all-dev
#   sudo bash scripts/debian_root.sh sid --boost libboost1.90-all-dev
#   sudo bash scripts/debian_root.sh sid --root /var/tmp/sid --keep-root
#
# The suite comes first: bookworm, trixie or sid. --boost installs that
# Boost package in the root first, which the set-up then keeps. The root is
# made afresh in build/debian-<suite>[-<package>]/root unless --keep-root
# reuses one made before; the compiler cache is kept across runs in
# build/debian-<suite>-ccache. The certificate authorities
# and package-client settings of this machine (the files SSL_CERT_FILE,
# NODE_EXTRA_CA_CERTS and PIP_CERT name, npm's and pip's own settings) are
# copied in, so that the root reaches the registries this machine reaches.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout="$PWD"

suite="${1:-}"
case "$suite" in
  bookworm | trixie | sid) shift ;;
  *) echo "usage: debian_root.sh bookworm|trixie|sid [--boost PACKAGE] [--root DIR] [--keep-root]" >&2; exit 2 ;;
esac
boost_package=""
root=""
keep_root=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --boost) boost_package="$2"; shift 2 ;;
    --root) root="$2"; shift 2 ;;
    --keep-root) keep_root=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "debian_root.sh runs as root (debootstrap, chroot and mounts)" >&2
  exit 2
fi
root="${root:-$checkout/build/debian-$suite${boost_package:+-$boost_package}/root}"

step() { echo "== $*"; }
# Runs a command, timed, and prints its outcome; the run goes on either way.
outcomes=()
failed=0
run() {
  local name="$1"
  shift
  local start=$SECONDS
  step "$name"
  if "$@"; then
    outcomes+=("$name: passed in $((SECONDS - start)) s")
  else
    outcomes+=("$name: FAILED (status $?) after $((SECONDS - start)) s")
    failed=1
  fi
}

mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -R "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" || true; done
  mounts=()
}
trap unmount_all EXIT
mount_in_root() {
  mountpoint -q "$root/$2" && return 0
  mkdir -p "$root/$2"
  case "$1" in
    proc) mount -t proc proc "$root/$2" ;;
    tmpfs) mount -t tmpfs tmpfs "$root/$2" ;;
    *) mount --rbind "$1" "$root/$2" && mount --make-rslave "$root/$2" ;;
  esac
  mounts+=("$root/$2")
}
root_command=(chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 CI="${CI:-}"
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  PIP_CERT=/etc/ssl/certs/ca-certificates.crt)
in_root() { "${root_command[@]}" "$@"; }
# In a network namespace of its own with loopback alone: the tests and the
# demo listen on fixed ports, which this machine's own runs may hold, and
# need nothing beyond loopback once the set-up is done.
in_root_offline() { unshare --net sh -c 'ip link set lo up && exec "$@"' sh "${root_command[@]}" "$@"; }

if ! command -v debootstrap >/dev/null; then
  step "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

# Whatever an interrupted run left mounted in the root, before it is removed.
unmount_left_over() {
  local mount
  while read -r mount; do umount -R "$mount" 2>/dev/null || umount -l "$mount" || true; done \
    < <(awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r)
}
unmount_left_over
if [ -z "$keep_root" ] || [ ! -x "$root/usr/bin/apt-get" ]; then
  if awk -v root="$root/" 'index($2, root) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "$root still has file systems mounted in it: not removed" >&2
    exit 1
  fi
  rm -rf "$root"
  mkdir -p "$root"
  run "debootstrap $suite" debootstrap --variant=minbase "$suite" "$root" ${DEBIAN_MIRROR:+"$DEBIAN_MIRROR"}
  [ "$failed" -eq 0 ] || { printf '%s\n' "${outcomes[@]}"; exit 1; }
fi
mount_in_root proc proc
mount_in_root /dev dev
mount_in_root tmpfs tmp
mkdir -p "$checkout/build/debian-$suite-ccache"
mount_in_root "$checkout/build/debian-$suite-ccache" root/.cache/tarn-ccache
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The archive may keep unstable as a snapshot whose Release file is past
# its Valid-Until date, which apt would otherwise refuse.
if [ "$suite" = sid ]; then
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99no-check-valid-until"
fi

# This machine's certificate authorities and package-client settings.
mkdir -p "$root/usr/local/share/ca-certificates"
n=0
for bundle in "${SSL_CERT_FILE:-}" "${NODE_EXTRA_CA_CERTS:-}" "${PIP_CERT:-}"; do
  if [ -n "$bundle" ] && [ -f "$bundle" ]; then
    n=$((n + 1))
    cp "$bundle" "$root/usr/local/share/ca-certificates/host-$n.crt"
  fi
done
npm_settings="$(npm config get globalconfig 2>/dev/null || true)"
if [ -n "$npm_settings" ] && [ -f "$npm_settings" ]; then cp "$npm_settings" "$root/etc/npmrc"; fi
if [ -f /etc/pip.conf ]; then cp /etc/pip.conf "$root/etc/pip.conf"; fi
run "certificate authorities" in_root bash -c \
  'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq --no-install-recommends ca-certificates >/dev/null && update-ca-certificates >/dev/null'
if [ -n "$boost_package" ]; then
  run "installing $boost_package" in_root bash -c \
    "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $boost_package >/dev/null"
fi

# A clean clone of what is committed, as CI takes it.
rm -rf "$root/work/tarn_agents"
mkdir -p "$root/work"
git clone -q "$checkout" "$root/work/tarn_agents"
run "bash scripts/setup.sh" in_root bash -c 'cd /work/tarn_agents && bash scripts/setup.sh'
run "bash scripts/test.sh (loopback only)" in_root_offline bash -c 'cd /work/tarn_agents && bash scripts/test.sh'
run "bash scripts/demo.sh (loopback only)" in_root_offline bash -c 'cd /work/tarn_agents && bash scripts/demo.sh'

echo
in_root bash -c '. /etc/os-release; echo "$PRETTY_NAME: $(g++ --version | head -1), libcurl $(curl-config --version | cut -d" " -f2), Boost $(sed -n "s/^#define BOOST_LIB_VERSION \"\(.*\)\"/\1/p" /usr/include/boost/version.hpp)"' || true
printf '%s\n' "${outcomes[@]}"
exit "$failed"
