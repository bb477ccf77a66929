#!/usr/bin/env bash
# run_scene.sh SCENE: one scene of feature_scenes.sh (tool_config, hierarchy,
# tool_outputs, memory, mcp_and_stock, without_servers): a server with its
# client, checked by their output. Takes the programs from
# TARN_DEMO_BUILD_DIR, or builds the target example_feature_scenes in
# build/release (see scene_helpers.sh). Exits 1 when the scene fails.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: run_scene.sh SCENE" >&2
  exit 2
fi

# Read by scene_helpers.sh.
# shellcheck disable=SC2034
SCENES_NAME="scene $1"
# shellcheck disable=SC2034
SCENES_TARGET="example_feature_scenes"
# shellcheck source=examples/demo/scene_helpers.sh
source "$(dirname "$0")/scene_helpers.sh"
# shellcheck source=examples/demo/feature_scenes.sh
source "$(dirname "$0")/feature_scenes.sh"

if ! declare -F "scene_$1" >/dev/null; then
  echo "run_scene.sh: no scene named $1" >&2
  exit 2
fi
"scene_$1"
finish_scenes "Scene $1"
