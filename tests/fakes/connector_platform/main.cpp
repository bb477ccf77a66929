// fake_connector_platform [--api-key KEY] [--host HOST] [--port PORT]
//
// Serves the local connector platform until SIGINT or SIGTERM. Prints
// "listening on <base address>" once ready, so a script can wait for that
// line and point ORDO_API_BASE_URL at the address.

#include "fakes/connector_platform/fake_connector_platform.hpp"
#include "fakes/fake_program.hpp"

#include <memory>

int main(int argc, char** argv) {
  const auto args = fake_program::parse(argc, argv, {"api-key"});
  if (!args) return fake_program::usage("fake_connector_platform", "[--api-key KEY] [--host HOST] [--port PORT]");
  return fake_program::serve_until_stopped("fake_connector_platform", [&] {
    return std::make_unique<fake_connector_platform::FakeConnectorPlatform>(args->option("api-key"), args->host, args->port);
  });
}
