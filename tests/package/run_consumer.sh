#!/usr/bin/env bash
# run_consumer.sh BUILD_DIR
# Installs the library from BUILD_DIR into a prefix of its own
# (BUILD_DIR/package/prefix) and builds the quick start against it twice: as
# tests/package/consumer, a project made of the README's CMake lines as they
# stand (no C++ standard set by the project), and through
# `pkg-config --cflags --libs tarn_agents` alone. Then runs both: the first
# answers through the local model server and is asked over A2A before it is
# stopped with SIGTERM; the second finds its port taken. The build folder
# itself is checked as a package too (find_package pointed at it).
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(pwd)"
work="$build/package"
rm -rf "$work/prefix" "$work/consumer" "$work/consumer_src" "$work/pkgconfig" "$work/build_tree"
mkdir -p "$work"

# The README shows the quick start as it is.
if ! diff <(sed -n '/^```cpp/,/^```$/p' README.md | sed '1d;$d') \
          <(sed -n '/^#include <tarn_agents/,$p' examples/quickstart/quickstart.cpp); then
  echo "README.md's quick start differs from examples/quickstart/quickstart.cpp"
  exit 1
fi
# The README's lines for an application's CMakeLists.txt: the indented block
# after the sentence that introduces them.
readme_lines="$(awk '/in your project.s `CMakeLists.txt`/ { found = 1; next }
  found && /^    / { sub(/^    /, ""); print; taken = 1; next }
  taken { exit }' README.md)"
for line in "find_package(tarn_agents" "add_executable(my_agent main.cpp)" "target_link_libraries(my_agent"; do
  grep -qF -- "$line" <<<"$readme_lines" || { echo "README.md's CMake lines lack: $line"; echo "$readme_lines"; exit 1; }
done

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
test -f "$prefix/include/tarn_agents/tarn_agents.hpp"
test -f "$prefix/include/tarn_agents/version.hpp"
test -f "$prefix/lib/pkgconfig/tarn_agents.pc"
# Internals stay out of the package: no detail/ folder is installed.
if internal="$(find "$prefix/include/tarn_agents" -path '*/detail/*' -print -quit)" && [ -n "$internal" ]; then
  echo "an internal header was installed: $internal"
  exit 1
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

mkdir -p "$work/consumer_src"
cp "$source_dir/tests/package/consumer/"* "$work/consumer_src/"
cp "$source_dir/examples/quickstart/quickstart.cpp" "$work/consumer_src/main.cpp"
printf '%s\n' "$readme_lines" >"$work/consumer_src/readme_lines.cmake"
cmake -S "$work/consumer_src" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$prefix" "${launcher[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
# Finding the package warns of nothing (a policy it leaves unset, a module
# CMake is removing), on any CMake release.
if grep -q "CMake .*Warning" "$work/configure.log"; then
  echo "configuring a project against the package warned:"
  cat "$work/configure.log"
  exit 1
fi
cmake --build "$work/consumer"

# pkg-config names the prefix the library was installed into.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
includedir="$(pkg-config --variable=includedir tarn_agents)"
test -f "$includedir/tarn_agents/tarn_agents.hpp" || { echo "tarn_agents.pc's includedir is $includedir"; exit 1; }
compiler=(c++)
if command -v ccache >/dev/null; then compiler=(ccache c++); fi
mkdir -p "$work/pkgconfig"
# shellcheck disable=SC2046
"${compiler[@]}" -o "$work/pkgconfig/quickstart" "$source_dir/examples/quickstart/quickstart.cpp" \
  $(pkg-config --cflags --libs tarn_agents)

# The build folder as a package: the README's lines find the libraries there.
cmake -S "$work/consumer_src" -B "$work/build_tree" -G Ninja -DCMAKE_PREFIX_PATH="$build" \
  >"$work/build_tree.log" 2>&1 || { echo "find_package(tarn_agents) in the build folder failed"; cat "$work/build_tree.log"; exit 1; }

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
    # Its output file may not be made yet: the shell opens it in the child.
    address="$(sed -n 's/^listening on //p' "$work/$1.out" 2>/dev/null || true)"
    [ -n "$address" ] && break
    sleep 0.1
  done
  [ -n "$address" ] || { echo "the model server did not start"; cat "$work/$1.err"; exit 1; }
}
start_model model

OPENAI_BASE_URL="$address" OPENAI_API_KEY="local" "$work/consumer/my_agent" \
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
# A second quick start, the one built through pkg-config, answers too and
# finds port 8000 taken: a one-line error and status 1.
second=0
start_model second_model
OPENAI_BASE_URL="$address" OPENAI_API_KEY="local" "$work/pkgconfig/quickstart" \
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
expect "$(cat "$work/second.out")" "40 + 2 = 42"
expect "$(cat "$work/second.err")" "cannot listen on 127.0.0.1:8000"
[ "$second" -eq 1 ] || { echo "a quick start on a taken port exited with $second"; cat "$work/second.err"; exit 1; }
[ "$status" -eq 0 ] || { echo "the quick start exited with $status after SIGTERM"; exit 1; }
echo "package consumer: installed, built and ran"
