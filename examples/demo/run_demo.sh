#!/usr/bin/env bash
# The main example, end to end: agents served over A2A and called by clients.
#
# Builds what it needs (Release, build/release) unless TARN_DEMO_BUILD_DIR
# names a build that already holds the programs, then runs four scenes one
# after the other. Each scene starts a local OpenAI-compatible model server
# that answers from a script in examples/demo/scripts (OPENAI_BASE_URL and
# OPENAI_API_KEY point the examples at it), starts an example A2A server,
# waits for its agent card, runs the clients and checks what they show, then
# stops the server by its process id. Exits 1 when a scene fails.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SCRIPTS="$ROOT/examples/demo/scripts"
if [ -n "${TARN_DEMO_BUILD_DIR:-}" ]; then
  BUILD_DIR="$TARN_DEMO_BUILD_DIR"
else
  BUILD_DIR="$ROOT/build/release"
  (cd "$ROOT" && { [ -f "$BUILD_DIR/build.ninja" ] || cmake --preset release >/dev/null; } &&
    cmake --build "$BUILD_DIR" --target example_demo) || { echo "demo: build failed" >&2; exit 1; }
fi
BIN="$BUILD_DIR/examples/bin"
FAKE_MODEL_SERVER="$BUILD_DIR/tests/fakes/openai/fake_openai_server"
for program in "$FAKE_MODEL_SERVER" "$BIN/wait_for_agent_card" "$BIN/log_view"; do
  [ -x "$program" ] || { echo "demo: $program is missing; build the target example_demo" >&2; exit 1; }
done

WORK="$(mktemp -d)"
MODEL_PID=""
SERVER_PID=""
FAILED_SCENES=()
SCENE_OK=1

cleanup() {
  [ -n "$SERVER_PID" ] && kill -TERM "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  [ -n "$MODEL_PID" ] && kill -TERM "$MODEL_PID" 2>/dev/null && wait "$MODEL_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The examples talk to the local model server only.
export OPENAI_API_KEY="sk-demo-local"
unset DEFAULT_MODEL

banner() { printf '\n%s\n%s\n' "$1" "$(printf '=%.0s' $(seq 1 ${#1}))"; }
note() { printf '  > %s\n' "$*"; }
fail() {
  printf '  !! %s\n' "$*"
  SCENE_OK=0
}

# Shows a program's log (JSON lines on standard error) readably, indented.
show_log() { "$BIN/log_view" <"$1" | sed 's/^/    | /'; }

start_model_server() {
  local script="$1"
  "$FAKE_MODEL_SERVER" --script "$SCRIPTS/$script" --port 0 >"$WORK/model.out" 2>"$WORK/model.err" &
  MODEL_PID=$!
  local address=""
  for _ in $(seq 1 100); do
    address="$(sed -n 's/^listening on //p' "$WORK/model.out")"
    [ -n "$address" ] && break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    fail "the model server did not start"
    cat "$WORK/model.err"
    return 1
  fi
  export OPENAI_BASE_URL="$address"
  note "model server: $address, answering from examples/demo/scripts/$script"
}

stop_model_server() {
  [ -n "$MODEL_PID" ] || return 0
  kill -TERM "$MODEL_PID" 2>/dev/null
  wait "$MODEL_PID" 2>/dev/null
  MODEL_PID=""
}

start_server() {
  local program="$1" port="$2"
  if "$BIN/wait_for_agent_card" "http://127.0.0.1:$port" 0 >/dev/null 2>&1; then
    fail "something already serves an agent card on port $port; stop it first"
    return 1
  fi
  "$BIN/$program" >"$WORK/server.out" 2>"$WORK/server.err" &
  SERVER_PID=$!
  note "started $program (pid $SERVER_PID) on port $port"
  if ! "$BIN/wait_for_agent_card" "http://127.0.0.1:$port" 60 >"$WORK/card.out" 2>&1; then
    fail "$program published no agent card on port $port"
    show_log "$WORK/server.err"
    return 1
  fi
  sed 's/^/  /' "$WORK/card.out"
}

stop_server() {
  [ -n "$SERVER_PID" ] || return 0
  kill -TERM "$SERVER_PID" 2>/dev/null
  wait "$SERVER_PID"
  local status=$?
  note "stopped the server (pid $SERVER_PID), exit status $status"
  [ "$status" -eq 0 ] || { fail "the server ended with status $status"; show_log "$WORK/server.err"; }
  SERVER_PID=""
}

# run_client PROGRAM EXPECTED_STATUS TEXT...: runs a client, shows its output
# and its log, and checks its exit status and that each TEXT appears (a TEXT
# that starts with "re:" is an extended regular expression).
run_client() {
  local program="$1" expected="$2"
  shift 2
  printf '\n  $ %s\n' "$program"
  timeout 180 "$BIN/$program" >"$WORK/client.out" 2>"$WORK/client.err"
  local status=$?
  sed 's/^/    /' "$WORK/client.out"
  show_log "$WORK/client.err"
  note "exit status $status"
  [ "$status" -eq "$expected" ] || fail "$program ended with status $status, expected $expected"
  local text
  for text in "$@"; do
    if [ "${text#re:}" != "$text" ]; then
      grep -qE -- "${text#re:}" "$WORK/client.out" "$WORK/client.err" || fail "$program did not show: ${text#re:}"
    else
      grep -qF -- "$text" "$WORK/client.out" "$WORK/client.err" || fail "$program did not show: $text"
    fi
  done
}

end_scene() {
  stop_server
  stop_model_server
  if [ "$SCENE_OK" -eq 1 ]; then
    note "scene passed"
  else
    FAILED_SCENES+=("$1")
  fi
  SCENE_OK=1
}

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

echo
if [ "${#FAILED_SCENES[@]}" -eq 0 ]; then
  echo "Demo finished: all scenes passed."
  exit 0
fi
echo "Demo finished: failed scenes: ${FAILED_SCENES[*]}"
exit 1
