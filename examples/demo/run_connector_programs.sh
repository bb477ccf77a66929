#!/usr/bin/env bash
# The connector-platform programs against the local connector platform and
# the local scripted model server, each checked by its exit status and
# output: the pull-request agent and the Twitter agent with the platform,
# and both without its settings. Every server listens on a free port.
#
# Takes the programs from TARN_DEMO_BUILD_DIR, or builds the target
# example_connector_programs in build/release (see scene_helpers.sh). Exits 1
# when a scene fails.
set -uo pipefail

# Read by scene_helpers.sh.
# shellcheck disable=SC2034
SCENES_NAME="connector programs"
# shellcheck disable=SC2034
SCENES_TARGET="example_connector_programs"
# shellcheck source=examples/demo/scene_helpers.sh
source "$(dirname "$0")/scene_helpers.sh"

FAKE_PLATFORM="$BUILD_DIR/tests/fakes/connector_platform/fake_connector_platform"
[ -x "$FAKE_PLATFORM" ] || { echo "$SCENES_NAME: $FAKE_PLATFORM is missing" >&2; exit 1; }
PLATFORM_PID=""
trap 'stop_platform; cleanup' EXIT

start_platform() {
  # Emptied before the start, as start_model_server does (scene_helpers.sh).
  : >"$WORK/platform.out"
  "$FAKE_PLATFORM" --api-key ordo-demo-key --port 0 >"$WORK/platform.out" 2>"$WORK/platform.err" &
  PLATFORM_PID=$!
  local address=""
  for _ in $(seq 1 100); do
    address="$(sed -n 's/^listening on //p' "$WORK/platform.out")"
    [ -n "$address" ] && break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    fail "the connector platform did not start"
    cat "$WORK/platform.err"
    return 1
  fi
  export ORDO_API_BASE_URL="$address" ORDO_API_KEY="ordo-demo-key"
  note "connector platform: $address"
}

stop_platform() {
  [ -n "$PLATFORM_PID" ] || return 0
  signal_own "$PLATFORM_PID"
  wait "$PLATFORM_PID" 2>/dev/null
  PLATFORM_PID=""
  unset ORDO_API_BASE_URL ORDO_API_KEY
}

unset ORDO_API_BASE_URL ORDO_API_KEY

banner "Scene: pull requests through the connector platform"
if start_model_server connector_pull_requests.json && start_platform; then
  run_client hello_world_langgraph_ordo 0 "--- Agent: GitHubPRDetailsAgent ---" \
    "Query: Get me PR data for PR numbers 1000 and 1500 in the repository octo-org/hello-world" \
    "[arun] Final Response: PR #1000 'Speed up the parser' by mona is merged (+120/-30); PR #1500 'Drop the legacy exporter' is open." \
    "--- End of LangGraph ORDO Example ---"
fi
stop_platform
end_scene "pull requests"

banner "Scene: generated Twitter tools"
if start_model_server connector_tweets.json && start_platform; then
  run_client hello_world_langgraph_ordo_twitter 0 "--- Agent: ORDOConnectorTwitterAgent ---" \
    "[arun] Final Response: Here are 3 tweets from newsdesk: Update 1, Update 2 and Update 3 on the Air India Incident." \
    "--- End of LangGraph Example ---"
fi
stop_platform
end_scene "twitter tools"

banner "Scene: both programs without the platform's settings"
if start_model_server connector_without_tools.json; then
  # The tool cannot be built: the program ends before its first line.
  run_client hello_world_langgraph_ordo 1 "ORDO_API_BASE_URL and ORDO_API_KEY must be provided" "not:--- Agent:"
  # No tools, no error: the agent answers without them.
  run_client hello_world_langgraph_ordo_twitter 0 \
    "ORDO credentials missing (base_url or api_key); returning empty modules list" \
    "[arun] Final Response: I have no Twitter connection right now, so I cannot fetch tweets." \
    "--- End of LangGraph Example ---"
fi
end_scene "without settings"

finish_scenes "Connector programs"
