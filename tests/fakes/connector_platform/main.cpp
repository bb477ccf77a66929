// fake_connector_platform [--api-key KEY] [--host HOST] [--port PORT]
//
// Serves the local connector platform until SIGINT or SIGTERM. Prints
// "listening on <base address>" once ready, so a script can wait for that
// line and point ORDO_API_BASE_URL at the address.

#include "fakes/connector_platform/fake_connector_platform.hpp"

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

int usage() {
  std::cerr << "usage: fake_connector_platform [--api-key KEY] [--host HOST] [--port PORT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> api_key;
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--api-key") {
      api_key = argv[++i];
    } else if (arg == "--host") {
      host = argv[++i];
    } else if (arg == "--port") {
      try {
        port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        return usage();
      }
    } else {
      return usage();
    }
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    fake_connector_platform::FakeConnectorPlatform server(api_key, host, port);
    server.start();
    std::cout << "listening on " << server.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_connector_platform: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
