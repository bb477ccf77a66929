#!/usr/bin/env bash
# Installs the Debian packages and the npm peers that the build and tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

mapfile -t packages < <(grep -v '^#' scripts/debian-packages.txt | sed '/^$/d')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node/npm may come from outside Debian on some machines; only install them when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f tests/interop/package.json ]; then
  (cd tests/interop && npm ci --no-audit --no-fund --loglevel=error)
fi

# moto_server, the S3-compatible server the object storage tests run against.
if ! command -v moto_server >/dev/null; then
  if command -v pip3 >/dev/null || python3 -m pip --version >/dev/null 2>&1; then
    echo "installing moto_server (pip)"
    python3 -m pip install --quiet 'moto[server]==5.2.*' || python3 -m pip install --quiet --break-system-packages 'moto[server]==5.2.*' || echo "moto_server could not be installed: its tests will be skipped"
  else
    echo "moto_server is absent and pip is not available: the object storage tests that need it will be skipped"
  fi
fi
