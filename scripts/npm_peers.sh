#!/usr/bin/env bash
# Installs the npm peers the tests run against (tests/interop), once for each
# lock file (again when it changes).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f tests/interop/package.json ] || exit 0
if ! cmp -s tests/interop/package-lock.json tests/interop/node_modules/.installed-lock.json; then
  cd tests/interop
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
fi
