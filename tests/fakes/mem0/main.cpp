// fake_mem0_server [--api-key KEY] [--host HOST] [--port PORT]
//
// Serves the local memory service until SIGINT or SIGTERM. Prints
// "listening on <base address>" once ready, so a script can wait for that
// line and point MEM0_BASE_URL at the address.

#include "fakes/fake_program.hpp"
#include "fakes/mem0/fake_mem0_server.hpp"

#include <memory>

int main(int argc, char** argv) {
  const auto args = fake_program::parse(argc, argv, {"api-key"});
  if (!args) return fake_program::usage("fake_mem0_server", "[--api-key KEY] [--host HOST] [--port PORT]");
  return fake_program::serve_until_stopped("fake_mem0_server", [&] {
    return std::make_unique<fake_mem0::FakeMem0Server>(args->option("api-key"), args->host, args->port);
  });
}
