#!/usr/bin/env bash
# run_consumer.sh BUILD_DIR
# Installs the library from BUILD_DIR into BUILD_DIR/package/prefix, builds
# tests/package/consumer (with examples/quickstart) against it, and runs both
# programs; the quick start answers through the local model server and is
# then asked over A2A before it is stopped with SIGTERM.
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(pwd)"
work="$build/package"
rm -rf "$work/prefix" "$work/consumer"
mkdir -p "$work"

# The README shows the quick start as it is.
if ! diff <(sed -n '/^```cpp/,/^```$/p' README.md | sed '1d;$d') \
          <(sed -n '/^#include <tarn_agents/,$p' examples/quickstart/quickstart.cpp); then
  echo "README.md's quick start differs from examples/quickstart/quickstart.cpp"
  exit 1
fi

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
test -f "$work/prefix/include/tarn_agents/tarn_agents.hpp"
test -f "$work/prefix/include/tarn_agents/version.hpp"
test -f "$work/prefix/lib/pkgconfig/tarn_agents.pc"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$source_dir/tests/package/consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DQUICKSTART_DIR="$source_dir/examples/quickstart" "${launcher[@]}" \
  >"$work/configure.log"
cmake --build "$work/consumer"

"$work/consumer/own_names"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Starts a model server answering the quick start's questions (each answer
# once) and sets `address` to its URL.
start_model() {
  "$build/tests/fakes/openai/fake_openai_server" --script "$source_dir/tests/package/quickstart_model.json" --port 0 \
    >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  address=""
  for _ in $(seq 1 100); do
    address="$(sed -n 's/^listening on //p' "$work/$1.out")"
    [ -n "$address" ] && break
    sleep 0.1
  done
  [ -n "$address" ] || { echo "the model server did not start"; cat "$work/$1.err"; exit 1; }
}
start_model model

OPENAI_BASE_URL="$address" OPENAI_API_KEY="local" "$work/consumer/quickstart/quickstart" \
  >"$work/quickstart.out" 2>"$work/quickstart.err" &
quickstart=$!
pids+=($quickstart)
for _ in $(seq 1 300); do
  curl -sf http://127.0.0.1:8000/.well-known/agent.json >/dev/null 2>&1 && break
  sleep 0.1
done
answer="$(curl -sf http://127.0.0.1:8000/ -H 'Content-Type: application/json' -d '{"jsonrpc": "2.0", "id": 1,
  "method": "message/send", "params": {"message": {"role": "user", "messageId": "m1",
  "parts": [{"kind": "text", "text": "What is 1 + 1?"}]}}}')"
# A second quick start finds port 8000 taken: a one-line error and status 1.
second=0
start_model second_model
OPENAI_BASE_URL="$address" OPENAI_API_KEY="local" "$work/consumer/quickstart/quickstart" \
  >"$work/second.out" 2>"$work/second.err" || second=$?
kill -TERM "$quickstart"
status=0
wait "$quickstart" || status=$?

expect() {
  if ! grep -qF -- "$2" <<<"$1"; then
    echo "missing: $2"
    echo "--- quick start output"; cat "$work/quickstart.out"; echo "--- its log"; tail -20 "$work/quickstart.err"
    echo "--- A2A answer"; echo "$answer"
    exit 1
  fi
}
# The first answer is printed as its text, not as a JSON string.
[ "$(head -n 1 "$work/quickstart.out")" = "2 + 3 = 5" ] || expect "$(head -n 1 "$work/quickstart.out")" "exactly 2 + 3 = 5"
expect "$(cat "$work/quickstart.out")" "40 + 2 = 42"
expect "$answer" "1 + 1 = 2"
expect "$answer" '"state":"completed"'
expect "$(cat "$work/second.err")" "cannot listen on 127.0.0.1:8000"
[ "$second" -eq 1 ] || { echo "a quick start on a taken port exited with $second"; cat "$work/second.err"; exit 1; }
[ "$status" -eq 0 ] || { echo "the quick start exited with $status after SIGTERM"; exit 1; }
echo "package consumer: installed, built and ran"
