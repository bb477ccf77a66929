#!/usr/bin/env bash
# The example servers and clients that the demo leaves out, each run against
# the local scripted model server and checked by its exit status and answer,
# and a streaming client whose server cuts its request after discovery.
#
# Takes the programs from TARN_DEMO_BUILD_DIR, or builds the target
# example_checks in build/release (see scene_helpers.sh). Exits 1 when a
# scene fails.
set -uo pipefail

# Read by scene_helpers.sh.
# shellcheck disable=SC2034
SCENES_NAME="example checks"
# shellcheck disable=SC2034
SCENES_TARGET="example_checks"
# shellcheck source=examples/demo/scene_helpers.sh
source "$(dirname "$0")/scene_helpers.sh"

WEATHER_ANSWER="The weather in Jakarta is 32°C and partly cloudy, with high humidity."

# weather_scene SERVER SCRIPT AGENT_NAME DIRECT STREAMING AGENT_MODE: serves
# the weather agent and runs a direct, a content-printing streaming and an
# agent-mode client against it.
weather_scene() {
  local server="$1" script="$2" agent_name="$3" direct="$4" streaming="$5" agent_mode="$6"
  banner "Scene: $server"
  if start_model_server "$script" && start_server "$server" 8001; then
    grep -qF "Agent card: $agent_name at http://127.0.0.1:8001" "$WORK/card.out" ||
      fail "$server did not publish the card of $agent_name"
    run_client "$direct" 0 "$WEATHER_ANSWER"
    # One line per record: the tool call and result as working updates, then the answer.
    run_client "$streaming" 0 "Processing with tools: weather_tool" "Completed weather_tool" "re:^$WEATHER_ANSWER\$"
    run_client "$agent_mode" 0 "According to $agent_name, Jakarta is at 32°C"
  fi
  end_scene "$server"
}

weather_scene hello_world_a2a_langchain_server langchain_weather.json "Weather Agent LangChain" \
  hello_world_a2a_langchain_client hello_world_a2a_langchain_client_streaming \
  hello_world_a2a_langchain_client_agent
weather_scene hello_world_a2a_langchain_server_lm_invoker model_identifier_weather.json WeatherAgentLangChain \
  hello_world_a2a_langchain_client_lm_invoker hello_world_a2a_langgraph_client_streaming_lm_invoker \
  hello_world_a2a_langgraph_client_agent_lm_invoker
weather_scene hello_world_a2a_langgraph_server_lm_invoker model_identifier_weather.json WeatherAgentLangChain \
  hello_world_a2a_langchain_client_lm_invoker hello_world_a2a_langgraph_client_streaming_lm_invoker \
  hello_world_a2a_langgraph_client_agent_lm_invoker

banner "Scene: a server that cuts the request after discovery"
# The clients never run their own model; the local model server only keeps
# them away from any real provider.
if start_model_server without_server.json && start_server card_then_drop_server 8001; then
  # The task-state client shows the failure itself, not an empty answer.
  run_client hello_world_a2a_langgraph_client_streaming 1 're:Agent Error: [^" ]' "not:Agent Response:"
  run_client hello_world_a2a_langchain_client_streaming 1
  # Every client that calls the remote agent itself exits 1 when that fails.
  run_client hello_world_a2a_langchain_client 1
  run_client hello_world_a2a_langchain_reference_client_streaming 1 "Discovered agent: DroppingAgent"
  # Nothing serves port 8003: no agent found is a failure too.
  run_client hello_world_a2a_langgraph_client_streaming_tool_streaming 1 "No time & weather agents found!"
fi
end_scene "dropped request"

finish_scenes "Example checks"
