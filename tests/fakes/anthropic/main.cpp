// fake_anthropic_server --script FILE [--host HOST] [--port PORT]
// Serves the scripted Messages API until SIGINT or SIGTERM; prints
// "listening on <base address>" once ready (for ANTHROPIC_BASE_URL).

#include "fakes/anthropic/anthropic_wire.hpp"

int main(int argc, char** argv) {
  return fake_scripted::serve_main(argc, argv, "fake_anthropic_server", fake_anthropic::wire());
}
