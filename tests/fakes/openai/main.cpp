// fake_openai_server --script FILE [--host HOST] [--port PORT]
//
// Serves the scripted Chat Completions endpoint until SIGINT or SIGTERM.
// Prints "listening on <base address>" once ready, so a script can wait for
// that line and point OPENAI_BASE_URL at the address.

#include "fakes/fake_program.hpp"
#include "fakes/openai/fake_openai_server.hpp"

#include <memory>

int main(int argc, char** argv) {
  const auto args = fake_program::parse(argc, argv, {"script"});
  if (!args || !args->option("script")) {
    return fake_program::usage("fake_openai_server", "--script FILE [--host HOST] [--port PORT]");
  }
  return fake_program::serve_until_stopped("fake_openai_server", [&] {
    return std::make_unique<fake_openai::FakeOpenAIServer>(fake_openai::load_script(*args->option("script")),
                                                           args->host, args->port);
  });
}
