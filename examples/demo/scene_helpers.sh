# shellcheck shell=bash
# Sourced by the scripts that run example scenes (run_demo.sh,
# run_examples.sh): finds or builds the programs, then offers the steps of a
# scene: a local scripted model server, an example A2A server polled until it
# serves its card, clients run and checked by their output, and the tally.
#
# The sourcing script sets, before it sources this file:
#   SCENES_NAME    its name in error messages ("demo")
#   SCENES_TARGET  the build target that builds every program it runs
#
# With TARN_DEMO_BUILD_DIR the programs are taken from that build; else the
# Release build in build/release is configured when needed and the target is
# built there.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SCRIPTS="$ROOT/examples/demo/scripts"
if [ -n "${TARN_DEMO_BUILD_DIR:-}" ]; then
  BUILD_DIR="$TARN_DEMO_BUILD_DIR"
else
  BUILD_DIR="$ROOT/build/release"
  (cd "$ROOT" && { [ -f "$BUILD_DIR/build.ninja" ] || cmake --preset release >/dev/null; } &&
    cmake --build "$BUILD_DIR" --target "$SCENES_TARGET") || { echo "$SCENES_NAME: build failed" >&2; exit 1; }
fi
BIN="$BUILD_DIR/examples/bin"
FAKE_MODEL_SERVER="$BUILD_DIR/tests/fakes/openai/fake_openai_server"
FAKE_GEMINI_SERVER="$BUILD_DIR/tests/fakes/google/fake_google_server"
FAKE_LANGFLOW_SERVER="$BUILD_DIR/tests/fakes/langflow/fake_langflow_server"
for program in "$FAKE_MODEL_SERVER" "$FAKE_GEMINI_SERVER" "$BIN/wait_for_agent_card" "$BIN/log_view"; do
  [ -x "$program" ] || { echo "$SCENES_NAME: $program is missing; build the target $SCENES_TARGET" >&2; exit 1; }
done

WORK="$(mktemp -d)"
MODEL_PID=""
SERVER_PID=""
LANGFLOW_PID=""
FAILED_SCENES=()
SCENE_OK=1

# signal_own PID: asks a process this script started to end. One that has
# already ended is left alone: its number may by now belong to another program.
signal_own() {
  local pid
  for pid in $(jobs -pr); do
    [ "$pid" = "$1" ] && { kill -TERM "$1" 2>/dev/null; return; }
  done
  return 1
}

cleanup() {
  stop_services
  [ -n "$SERVER_PID" ] && signal_own "$SERVER_PID" && wait "$SERVER_PID" 2>/dev/null
  [ -n "$MODEL_PID" ] && signal_own "$MODEL_PID" && wait "$MODEL_PID" 2>/dev/null
  [ -n "$LANGFLOW_PID" ] && signal_own "$LANGFLOW_PID" && wait "$LANGFLOW_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The examples talk to the local model servers only.
export OPENAI_API_KEY="sk-demo-local"
export GEMINI_API_KEY="gemini-demo-local"
export LANGFLOW_API_KEY="langflow-demo-local"
unset GOOGLE_API_KEY GOOGLE_APPLICATION_CREDENTIALS
unset DEFAULT_MODEL

banner() { printf '\n%s\n%s\n' "$1" "$(printf '=%.0s' $(seq 1 ${#1}))"; }
note() { printf '  > %s\n' "$*"; }
fail() {
  printf '  !! %s\n' "$*"
  SCENE_OK=0
}

# Shows a program's log (JSON lines on standard error) readably, indented.
show_log() { "$BIN/log_view" <"$1" | sed 's/^/    | /'; }

# start_model_server SCRIPT [gemini]: the scripted model server, Chat
# Completions by default (OPENAI_BASE_URL), the Gemini API with "gemini"
# (GOOGLE_GEMINI_BASE_URL).
start_model_server() {
  local script="$1" kind="${2:-openai}"
  local program="$FAKE_MODEL_SERVER"
  [ "$kind" = gemini ] && program="$FAKE_GEMINI_SERVER"
  # Emptied before the start: the started program empties its output only
  # once it runs, and a line a previous run left would be read meanwhile.
  : >"$WORK/model.out"
  "$program" --script "$SCRIPTS/$script" --port 0 >"$WORK/model.out" 2>"$WORK/model.err" &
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
  if [ "$kind" = gemini ]; then
    export GOOGLE_GEMINI_BASE_URL="$address"
  else
    export OPENAI_BASE_URL="$address"
  fi
  note "$kind model server: $address, answering from examples/demo/scripts/$script"
}

stop_model_server() {
  [ -n "$MODEL_PID" ] || return 0
  signal_own "$MODEL_PID"
  wait "$MODEL_PID" 2>/dev/null
  MODEL_PID=""
}

# start_langflow_server: the local Langflow server on the examples' Langflow
# address (port 7860), accepting only the demo's LANGFLOW_API_KEY.
start_langflow_server() {
  [ -x "$FAKE_LANGFLOW_SERVER" ] || { fail "$FAKE_LANGFLOW_SERVER is missing; build the target $SCENES_TARGET"; return 1; }
  if ss -ltn 'sport = :7860' 2>/dev/null | grep -q LISTEN; then
    fail "something already listens on port 7860; stop it first"
    return 1
  fi
  : >"$WORK/langflow.out"
  "$FAKE_LANGFLOW_SERVER" --api-key "$LANGFLOW_API_KEY" --port 7860 >"$WORK/langflow.out" 2>"$WORK/langflow.err" &
  LANGFLOW_PID=$!
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$WORK/langflow.out" && break
    sleep 0.1
  done
  if ! grep -q '^listening on ' "$WORK/langflow.out"; then
    fail "the Langflow server did not start"
    cat "$WORK/langflow.err"
    return 1
  fi
  note "Langflow server: $(sed -n 's/^listening on //p' "$WORK/langflow.out"), a chat flow that remembers each session"
}

stop_langflow_server() {
  [ -n "$LANGFLOW_PID" ] || return 0
  signal_own "$LANGFLOW_PID"
  wait "$LANGFLOW_PID" 2>/dev/null
  LANGFLOW_PID=""
}

start_server() {
  local program="$1" port="$2"
  if "$BIN/wait_for_agent_card" "http://127.0.0.1:$port" 0 >/dev/null 2>&1; then
    fail "something already serves an agent card on port $port; stop it first"
    return 1
  fi
  : >"$WORK/server.out"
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
  signal_own "$SERVER_PID"
  wait "$SERVER_PID"
  local status=$?
  note "stopped the server (pid $SERVER_PID), exit status $status"
  [ "$status" -eq 0 ] || { fail "the server ended with status $status"; show_log "$WORK/server.err"; }
  SERVER_PID=""
}

# run_client PROGRAM EXPECTED_STATUS TEXT...: runs a client, shows its output
# and its log, and checks its exit status and that each TEXT appears (a TEXT
# that starts with "re:" is an extended regular expression; one that starts
# with "not:" must not appear).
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
    elif [ "${text#not:}" != "$text" ]; then
      ! grep -qF -- "${text#not:}" "$WORK/client.out" "$WORK/client.err" || fail "$program showed: ${text#not:}"
    else
      grep -qF -- "$text" "$WORK/client.out" "$WORK/client.err" || fail "$program did not show: $text"
    fi
  done
}

end_scene() {
  stop_server
  stop_services
  stop_model_server
  stop_langflow_server
  if [ "$SCENE_OK" -eq 1 ]; then
    note "scene passed"
  else
    FAILED_SCENES+=("$1")
  fi
  SCENE_OK=1
}

# finish_scenes TITLE: prints the tally and exits, 1 when a scene failed.
finish_scenes() {
  echo
  if [ "${#FAILED_SCENES[@]}" -eq 0 ]; then
    echo "$1 finished: all scenes passed."
    exit 0
  fi
  echo "$1 finished: failed scenes: ${FAILED_SCENES[*]}"
  exit 1
}

# ---- Services beside the model server: a memory service, an object store,
# the example MCP server. Each is stopped by its process id at the end of
# the scene.

FAKE_MEMORY_SERVICE="$BUILD_DIR/tests/fakes/mem0/fake_mem0_server"
SERVICE_PIDS=()

stop_services() {
  local pid
  for pid in "${SERVICE_PIDS[@]}"; do
    signal_own "$pid" && wait "$pid" 2>/dev/null
  done
  SERVICE_PIDS=()
}

# port_accepts PORT: whether something accepts connections on the loopback port.
port_accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# wait_for_port PORT SECONDS
wait_for_port() {
  local _
  for _ in $(seq 1 $(($2 * 10))); do
    port_accepts "$1" && return 0
    sleep 0.1
  done
  return 1
}

# start_memory_service: the local memory service on a free port, with
# MEM0_BASE_URL and MEM0_API_KEY pointing the examples at it.
start_memory_service() {
  [ -x "$FAKE_MEMORY_SERVICE" ] || { fail "$FAKE_MEMORY_SERVICE is missing"; return 1; }
  : >"$WORK/memory.out"
  "$FAKE_MEMORY_SERVICE" --api-key m0-demo-local --port 0 >"$WORK/memory.out" 2>"$WORK/memory.err" &
  SERVICE_PIDS+=($!)
  local address="" _
  for _ in $(seq 1 100); do
    address="$(sed -n 's/^listening on //p' "$WORK/memory.out")"
    [ -n "$address" ] && break
    sleep 0.1
  done
  [ -n "$address" ] || { fail "the memory service did not start"; cat "$WORK/memory.err"; return 1; }
  export MEM0_BASE_URL="$address" MEM0_API_KEY="m0-demo-local"
  note "memory service: $address"
}

# start_object_store BUCKET: moto_server on a free port, with the
# OBJECT_STORAGE_* variables naming BUCKET in it (plain HTTP).
start_object_store() {
  command -v moto_server >/dev/null || { fail "moto_server is not installed: run scripts/setup.sh"; return 1; }
  local port
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  : >"$WORK/moto.out"
  moto_server -H 127.0.0.1 -p "$port" >"$WORK/moto.out" 2>&1 &
  SERVICE_PIDS+=($!)
  wait_for_port "$port" 30 || { fail "moto_server did not start on port $port"; cat "$WORK/moto.out"; return 1; }
  export OBJECT_STORAGE_URL="127.0.0.1:$port" OBJECT_STORAGE_USER="testing" OBJECT_STORAGE_PASSWORD="testing"
  export OBJECT_STORAGE_BUCKET="$1" OBJECT_STORAGE_SECURE="false"
  note "object store (moto_server): http://127.0.0.1:$port, bucket $1"
}

# start_mcp_sse_server: the example weather MCP server over SSE on port 8000.
start_mcp_sse_server() {
  if port_accepts 8000; then
    fail "something already listens on port 8000; stop it first"
    return 1
  fi
  : >"$WORK/mcp.out"
  "$BIN/mcp_server_sse" >"$WORK/mcp.out" 2>"$WORK/mcp.err" &
  SERVICE_PIDS+=($!)
  wait_for_port 8000 30 || { fail "the MCP server did not start on port 8000"; cat "$WORK/mcp.err"; return 1; }
  note "weather MCP server (SSE): http://127.0.0.1:8000/sse"
}
