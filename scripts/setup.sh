#!/usr/bin/env bash
# Installs the Debian packages and the npm peers that the build and tests
# need, from the release it runs on (Debian 12, 13 or unstable): the packages of
# scripts/debian-packages.txt, then what each release names its own way
# (Boost, clang's sanitizer runtime and libFuzzer, moto_server).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

apt_updated=""
apt_install() {
  [ "$#" -gt 0 ] || return 0
  echo "installing: $*"
  if [ -z "$apt_updated" ]; then
    $SUDO apt-get update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# The version apt would install of a package ("" when the release has none).
candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { if ($2 != "(none)") print $2 }'; }
missing_of() {
  local p
  for p in "$@"; do installed "$p" || echo "$p"; done
}

mapfile -t packages < <(grep -v '^#' scripts/debian-packages.txt | sed '/^$/d')
# node/npm may come from outside Debian on some machines; only install them when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  mapfile -t packages < <(printf '%s\n' "${packages[@]}" | grep -vxE 'nodejs|npm')
fi
mapfile -t missing < <(missing_of "${packages[@]}")
apt_install "${missing[@]}"

# Boost 1.81 or later (not 1.82, which the JSON reader does not support),
# with its compiled libraries. One already installed is kept (a second
# would be found beside it); else the release's own when it is recent
# enough (Debian 13: 1.83), else 1.81 (Debian 12, whose own is 1.74).
boost_installed() {
  local version
  version="$(sed -n 's/^#define BOOST_VERSION \([0-9]*\).*/\1/p' /usr/include/boost/version.hpp 2>/dev/null)"
  [ -n "$version" ] && [ "$version" -ge 108100 ] && [ "$((version / 100))" -ne 1082 ] &&
    compgen -G '/usr/lib/*/libboost_stacktrace_backtrace.so' >/dev/null
}
if ! boost_installed; then
  boost_package=libboost1.81-all-dev
  own="$(candidate libboost-all-dev)"
  if [ -n "$own" ] && dpkg --compare-versions "$own" ge 1.83; then boost_package=libboost-all-dev; fi
  apt_install "$boost_package"
fi

# The sanitizer runtime and libFuzzer of the release's clang.
clang_major="$(clang -dumpversion | cut -d. -f1)"
mapfile -t missing < <(missing_of "libclang-rt-$clang_major-dev" "libfuzzer-$clang_major-dev")
apt_install "${missing[@]}"

# The npm peers (TARN_NPM_PEERS_LATER=1: the caller installs them itself,
# as the test command does beside its build).
if [ -z "${TARN_NPM_PEERS_LATER:-}" ]; then bash scripts/npm_peers.sh; fi

# moto_server, the S3-compatible server the object storage tests run
# against: Debian's where the release has it (Debian 13), else from pip.
if ! command -v moto_server >/dev/null; then
  if [ -n "$(candidate python3-moto)" ]; then
    apt_install python3-moto python3-flask-cors  # the server's dependency Debian leaves out
  elif command -v pip3 >/dev/null || python3 -m pip --version >/dev/null 2>&1; then
    echo "installing moto_server (pip)"
    python3 -m pip install --quiet 'moto[server]==5.2.*' || python3 -m pip install --quiet --break-system-packages 'moto[server]==5.2.*' || echo "moto_server could not be installed: its tests will be skipped"
  else
    echo "moto_server is absent and pip is not available: the object storage tests that need it will be skipped"
  fi
fi
