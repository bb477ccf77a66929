#!/usr/bin/env bash
# Installs what is needed, builds in Release and runs the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tarn-ccache}"
cmake --preset release
cmake --build --preset release
exec bash examples/demo/run_demo.sh
