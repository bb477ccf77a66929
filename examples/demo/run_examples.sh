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

banner "Scene: Google ADK programs"
# One scripted Gemini server answers every program in turn.
if start_model_server adk_programs.json gemini; then
  run_client hello_world_google_adk 0 "Tool executed: sum_numbers(23, 47)" "Tool executed: sum_numbers(80, 5)" \
    "[arun] Final Response: 23 + 47 = 70, plus 10 is 80, plus 5 is 85." "--- End of Google ADK Example ---"
  run_client hello_world_google_adk_stream 0 "Streaming response:" "First 23 + 47 = 70, then 70 + 15 = 85." \
    "--- End of Google ADK Streaming Example ---"
  run_client hello_world_google_adk_mcp_stdio 0 "Running arun with MCP stdio tools..." \
    "[arun] Final Response: Monday will be sunny, between 28°C and 32°C."
  run_client hello_world_google_adk_mcp_stdio_stream 0 "Monday will be sunny, between 28°C and 32°C." \
    "--- End of Google ADK MCP Stdio Streaming Example ---"
  run_client hello_world_multi_agent_adk 0 "Weather Response: Tokyo: 25°C and clear skies." "Math Response: 5 + 7 = 12."
  # No MCP server on port 8000: the run's failure is its answer.
  run_client hello_world_google_adk_mcp_http 0 "Response: Error in agent execution: Failed to load tools from MCP servers: "
fi
end_scene "google adk programs"

banner "Scene: the Langflow agent program"
if start_langflow_server; then
  run_client hello_world_langflow_agent 0 "API Base URL: http://127.0.0.1:7860" "API Health: ✓ Healthy" \
    "Message 1: Hello! How can I help you today?" "Stream completed" "Message 1: Nice to meet you, Alice!" \
    "Message 2: Your name is Alice." "Message 3 (new thread): I don't know your name yet." "Demo completed!"
  # Nothing serves port 8787: no agent found is a failure of the streaming client.
  run_client hello_world_a2a_langflow_client 1 "❌ No agents discovered!" "💡 Make sure the A2A server is running:"
fi
end_scene "langflow program"

banner "Scene: the Langflow agent program without its server"
# The health check says so, and the plain call ends the program.
if ss -ltn 'sport = :7860' 2>/dev/null | grep -q LISTEN; then
  note "something listens on port 7860; skipped"
else
  run_client hello_world_langflow_agent 1 "API Health: ✗ Unhealthy" "Example 1: Regular execution" \
    "Agent 'HelloWorldLangflow': Execution failed: " "not:Demo completed!"
fi
end_scene "langflow program without its server"

finish_scenes "Example checks"
