// fake_sentry_server [--key KEY] [--project ID] [--host HOST] [--port PORT]
//
// Serves the local Sentry server until SIGINT or SIGTERM. Prints
// "listening on <dsn>" once ready; on stop, prints one line per received
// item: its type and its payload as JSON.

#include "fakes/sentry/fake_sentry_server.hpp"

#include <boost/json/serialize.hpp>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  std::string key = "4f1c0ffee5b0b5";
  std::string project = "42";
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--key") key = argv[i + 1];
    else if (arg == "--project") project = argv[i + 1];
    else if (arg == "--host") host = argv[i + 1];
    else if (arg == "--port") port = std::stoi(argv[i + 1]);
    else {
      std::cerr << "usage: fake_sentry_server [--key KEY] [--project ID] [--host HOST] [--port PORT]\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    fake_sentry::FakeSentryServer server(key, project, host, port);
    server.start();
    std::cout << "listening on " << server.dsn() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    for (const auto& envelope : server.envelopes())
      for (const auto& item : envelope.items) std::cout << item.type << " " << boost::json::serialize(item.payload) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "fake_sentry_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
