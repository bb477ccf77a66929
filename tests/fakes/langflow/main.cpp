// fake_langflow_server [--api-key KEY] [--host HOST] [--port PORT]
//
// Serves the local Langflow server until SIGINT or SIGTERM. Prints
// "listening on <base address>" once ready, so a script can wait for that
// line. With --api-key only that key is accepted, else any.

#include "fakes/fake_program.hpp"
#include "fakes/langflow/fake_langflow_server.hpp"

#include <memory>

int main(int argc, char** argv) {
  const auto args = fake_program::parse(argc, argv, {"api-key"});
  if (!args) return fake_program::usage("fake_langflow_server", "[--api-key KEY] [--host HOST] [--port PORT]");
  return fake_program::serve_until_stopped("fake_langflow_server", [&] {
    return std::make_unique<fake_langflow::FakeLangflowServer>(args->option("api-key"), args->host, args->port);
  });
}
