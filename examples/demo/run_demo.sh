#!/usr/bin/env bash
# The main example, end to end: agents served over A2A and called by clients.
#
# Builds what it needs (Release, build/release) unless TARN_DEMO_BUILD_DIR
# names a build that already holds the programs, then runs its scenes one
# after the other. Each scene starts a local OpenAI-compatible model server
# that answers from a script in examples/demo/scripts (OPENAI_BASE_URL and
# OPENAI_API_KEY point the examples at it), starts an example A2A server,
# waits for its agent card, runs the clients and checks what they show, then
# stops the server by its process id. Exits 1 when a scene fails.
set -uo pipefail

# Read by scene_helpers.sh.
# shellcheck disable=SC2034
SCENES_NAME="demo"
# shellcheck disable=SC2034
SCENES_TARGET="example_demo"
# shellcheck source=examples/demo/scene_helpers.sh
source "$(dirname "$0")/scene_helpers.sh"

banner "Scene 1: a weather agent served over A2A"
note "Look at: the discovered card, the streamed \"Event Working\" updates for the weather_tool call and"
note "its result, the final answer, the merged response record (\"Raw response\"), and a local agent"
note "that calls the remote agent as its tool."
if start_model_server weather.json && start_server hello_world_a2a_langgraph_server 8001; then
  run_client hello_world_a2a_langgraph_client 0 \
    "Successfully discovered agent 'WeatherAgent'" "Raw response" "Agent Response: The weather in Jakarta is 32°C"
  run_client hello_world_a2a_langgraph_client_streaming 0 \
    "Event Working: Processing with tools: weather_tool" "Event Working: Completed weather_tool" \
    "Agent Response: The weather in Jakarta is 32°C"
  run_client hello_world_a2a_langgraph_client_agent 0 \
    "Assistant Agent Response: According to WeatherAgent, Jakarta is at 32°C"
fi
end_scene "weather"

banner "Scene 2: references from two concurrent tool calls"
note "Look at: the time_tool and google_serper calls announced in one update, and the final record,"
note "whose metadata carries the references: three search results (file_id 0 to 2) and the time."
if start_model_server references.json && start_server hello_world_a2a_langchain_reference_server 8001; then
  run_client hello_world_a2a_langchain_reference_client_streaming 0 \
    "Discovered agent: Google Search Tool and Time Tool Server" "Processing with tools: time_tool, google_serper" \
    "'references'" "'file_id': '2'" "'tool_name': 'time_tool'" "NeoAI is an AI research and deployment company"
fi
end_scene "references"

banner "Scene 3: a tool that streams the events of an inner agent"
note "Look at: the inner agent's time_tool and weather_tool calls forwarded as working records, the"
note "server's per-tool time format (%d-%m-%Y %H:%M:%S) in the time_tool arguments and its output, and"
note "the final answer."
if start_model_server tool_streaming.json && start_server hello_world_a2a_langgraph_server_tool_streaming 8003; then
  run_client hello_world_a2a_langgraph_client_streaming_tool_streaming 0 \
    "Found 1 time & weather agent(s)" "Processing with tools: langgraph_streaming_tool" \
    "Processing with tools: time_tool, weather_tool" "'datetime_format': '%d-%m-%Y %H:%M:%S'" \
    "re:'output': '[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}'" \
    "Here is what the time and weather agent found" "Time & Weather agent task finished!"
fi
end_scene "tool streaming"

banner "Scene 4: no server"
note "Look at: the direct client stops with a clear message and exit status 1; the agent-mode client"
note "still answers from its own model."
if start_model_server without_server.json; then
  if "$BIN/wait_for_agent_card" "http://127.0.0.1:8001" 0 >/dev/null 2>&1; then
    fail "something serves an agent card on port 8001; stop it first"
  else
    run_client hello_world_a2a_langgraph_client 1 "No agent card found at http://127.0.0.1:8001"
    run_client hello_world_a2a_langgraph_client_agent 0 "Assistant Agent Response: I have no weather agent to ask"
  fi
fi
end_scene "no server"

banner "Scene 5: files as artifacts"
note "Look at: the table tool's CSV file and the image tool's PNG file arriving as file artifacts of the"
note "task: the blocking client lists them after the merged record, the streaming client as they arrive."
if start_model_server artifacts.json && start_server hello_world_a2a_langgraph_artifact_server 8999; then
  run_client hello_world_a2a_langgraph_artifact_client 0 \
    "re:--- [0-9]+ Artifacts Received ---" "Name: sample_data.csv" "Type: text/csv" \
    "CSV Preview (first 200 chars): Name,Age,City" "Name: generated_image.png" "re:Image size: [0-9]+ bytes" \
    "--- End Artifacts ---"
  run_client hello_world_a2a_langgraph_artifact_client_streaming 0 \
    "--- Artifact Received ---" "CSV Preview (first 200 chars): Name,Age,City" "re:Image size: [0-9]+ bytes" \
    "--- End Artifact ---" "I generated the table, with a CSV file to download, and the image for you."
fi
end_scene "artifacts"

banner "Scene 6: a weather agent on Google ADK"
note "Look at: the same weather question answered by an agent on our ADK runtime over the Gemini wire: its"
note "get_weather call as a working update, the answer as the task's artifact, and a local ADK agent that"
note "calls the remote agent as its tool."
if start_model_server adk_weather.json gemini && start_server hello_world_a2a_google_adk_server 8002; then
  run_client hello_world_a2a_google_adk_client 0 \
    "Successfully discovered agent 'GoogleADKWeatherAgent'" "Raw response" "Agent Response: The weather in Jakarta is 32°C"
  run_client hello_world_a2a_google_adk_client_streaming 0 \
    "Event Working: Processing with tools: get_weather" "Agent Response: The weather in Jakarta is 32°C"
  run_client hello_world_a2a_google_adk_client_agent 0 \
    "Assistant Agent Response: According to GoogleADKWeatherAgent, Jakarta is at 32°C"
fi
end_scene "google adk"

banner "Scene 7: a Langflow flow served over A2A"
note "Look at: the Langflow server's card, the flow's token events arriving as working updates while it"
note "writes, its story as the answer, and the count of records the streaming client received."
if start_langflow_server && start_server hello_world_a2a_langflow_server 8787; then
  run_client hello_world_a2a_langflow_client 0 \
    "✅ Discovered 1 agent(s):" "1. LangflowA2AServer - A Langflow agent that provides AI assistance through A2A protocol" \
    "Once upon a time, a small robot picked up a brush" "re:✅ Stream completed! \([0-9]+ chunks received\)"
fi
end_scene "langflow"

# Tool-feature and multi-agent scenes: per-request tool configuration, a
# three-level hierarchy, tool outputs in object storage, memory across requests.
# shellcheck source=examples/demo/feature_scenes.sh
source "$(dirname "$0")/feature_scenes.sh"
scene_tool_config
scene_hierarchy
scene_tool_outputs
scene_memory

banner "Scene: a graph agent with the tools of an MCP server it starts itself"
note "Look at: the stdio weather server started by the agent's MCP client as its child process (its log"
note "lines), the model's get_weather_forecast call for \"monday\", and the answer built on the forecast."
if start_model_server mcp_forecast.json; then
  run_client hello_world_langgraph_mcp_stdio 0 "Query: What's the weather forecast for monday?" \
    "Response: Here is Monday's forecast from the weather server: Sunny with temperatures between 28°C and 32°C."
fi
end_scene "mcp stdio"

banner "Scene: a coordinator that delegates to two sub-agents"
note "Look at: the coordinator's model asking WeatherAgent and MathAgent at once, each sub-agent running"
note "its own tool (weather_tool, add_numbers), and the coordinator's answer built on both."
if start_model_server coordinator.json; then
  run_client hello_world_multi_agent_langgraph 0 "--- Agents Initialized ---" \
    "--- Running query: What is the weather in Tokyo and what is 5 + 7? ---" \
    "Response: WeatherAgent reports 25°C and clear skies in Tokyo, and MathAgent worked out that 5 + 7 = 12."
fi
end_scene "coordinator"

finish_scenes "Demo"
