#!/usr/bin/env bash
# Builds the fuzz targets (clang, the `fuzz` preset) and runs each for a
# bounded time, starting from the seed corpus in fuzz/corpus/<target>:
#
#   bash scripts/fuzz.sh          # 20 seconds a target
#   bash scripts/fuzz.sh 3600     # a longer run
#
# What a run finds is kept in build/fuzz/corpus/<target> (the seeds stay as
# they are); a failing input is written to build/fuzz/crash-* and the script
# fails. The random seed is fixed (TARN_FUZZ_SEED, 1 unless set), so that runs
# on one machine try the same inputs in the same order.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tarn-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Units read precompiled headers, which ccache caches only when told not to
# check their macros and __TIME__ (the same setting from ccache 4.7 on).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# One target a core at a time, each for the whole time given.
fuzz_one() {
  local seeds="$1" seconds="$2" name work log runs
  name="$(basename "$seeds")"
  work="build/fuzz/corpus/$name"
  log="build/fuzz/fuzz_$name.log"
  mkdir -p "$work"
  if "build/fuzz/fuzz/fuzz_$name" -seed="${TARN_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/ "$work" "$seeds" >"$log" 2>&1; then
    runs="$(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}')"
    echo "fuzz_$name: clean, ${runs:-?} inputs in $seconds s"
  else
    # Printed whole at once: the targets run side by side.
    { echo "fuzz_$name: FAILED (see $log)"
      grep -E 'property broken|ERROR|SUMMARY|Test unit written' "$log" | head -20 || true; } | cat
    return 1
  fi
}
export -f fuzz_one
printf '%s\0' fuzz/corpus/*/ | xargs -0 -P "$(nproc)" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$seconds"
