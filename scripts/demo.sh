#!/usr/bin/env bash
# Installs what is needed, builds in Release and runs the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tarn-ccache}"
# Paths relative to the checkout, so that a clone elsewhere hits the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Units read precompiled headers (see scripts/test.sh).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
cmake --preset release
cmake --build --preset release
exec bash examples/demo/run_demo.sh
