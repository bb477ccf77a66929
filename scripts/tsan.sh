#!/usr/bin/env bash
# Builds the server, net, aio, S3 client and ending tests with ThreadSanitizer
# (the `tsan` preset) and runs them: no data race may be reported. Run it
# before a release of the server code:
#
#   bash scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tarn-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Units read precompiled headers (see scripts/test.sh).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
export TARN_SOURCE_DIR="$PWD"
for test in aio net a2a objstore; do
  "build/tsan/tests/tarn_agents/platform/$test/test_$test" --gtest_brief=1
done
# The ending table: each row ends a process of its own while the library's
# threads still run.
build/tsan/tests/tarn_agents/ending/test_ending --gtest_brief=1
