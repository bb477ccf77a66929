// fake_sentry_server [--key KEY] [--project ID] [--host HOST] [--port PORT]
//
// Serves the local Sentry server until SIGINT or SIGTERM. Prints
// "listening on <dsn>" once ready; on stop, prints one line per received
// item: its type and its payload as JSON.

#include "fakes/fake_program.hpp"
#include "fakes/sentry/fake_sentry_server.hpp"

#include <boost/json/serialize.hpp>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  const auto args = fake_program::parse(argc, argv, {"key", "project"});
  if (!args)
    return fake_program::usage("fake_sentry_server", "[--key KEY] [--project ID] [--host HOST] [--port PORT]");
  const std::string key = args->option("key").value_or("4f1c0ffee5b0b5");
  const std::string project = args->option("project").value_or("42");
  const std::string host = args->host;
  const int port = args->port;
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
