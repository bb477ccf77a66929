#!/usr/bin/env bash
# Installs what is needed, checks that the library targets depend on each
# other in one direction only, builds with AddressSanitizer +
# UndefinedBehaviorSanitizer, runs every test, then runs each fuzz target for
# a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
TARN_NPM_PEERS_LATER=1 bash scripts/setup.sh
# The npm peers are for the tests alone: fetched while the build compiles
# (two minutes of a cold run's wall time, spent waiting on the network).
mkdir -p build
setsid -w bash scripts/npm_peers.sh >build/npm_peers.log 2>&1 &
npm_peers=$!
trap 'kill -- "-$npm_peers" 2>/dev/null || true' EXIT  # npm too, should the build fail
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tarn-ccache}"
# Paths relative to the checkout, so that a clone elsewhere hits the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Units read precompiled headers, which ccache caches only when told not to
# check their macros and __TIME__ (the same setting from ccache 4.7 on).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
# The target graph CMake resolved, checked before building for dependency
# loops and for include edges the DEPS lines do not allow; the check first
# proves itself on a fixture tree whose faults are known.
python3 scripts/check_layering.py --self-test
cmake --preset asan --graphviz=build/asan/layering/targets.dot
python3 scripts/check_layering.py --dot build/asan/layering/targets.dot --src src
cmake --build --preset asan
npm_status=0
wait "$npm_peers" || npm_status=$?
cat build/npm_peers.log
[ "$npm_status" -eq 0 ] || { echo "installing the npm peers failed"; exit "$npm_status"; }
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# As many tests at once as the machine has cores (those this process may run
# on): more makes a two-core machine slow every test's own time limits, and
# fewer leaves a larger one idle.
ctest --preset asan --parallel "$(nproc)"
bash scripts/fuzz.sh "${TARN_FUZZ_SECONDS:-10}"
