// fake_otlp_collector [--host HOST] [--port PORT]
//
// Serves the local collector until SIGINT or SIGTERM. Prints "listening on
// <base address>" once ready; on stop, prints one line per received span:
// trace id, span id, parent span id ("-" for none) and name.

#include "fakes/fake_program.hpp"
#include "fakes/otlp/fake_otlp_collector.hpp"

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  const auto args = fake_program::parse(argc, argv, {});
  if (!args) return fake_program::usage("fake_otlp_collector", "[--host HOST] [--port PORT]");
  const std::string host = args->host;
  const int port = args->port;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    fake_otlp::FakeOtlpCollector collector(host, port);
    collector.start();
    std::cout << "listening on " << collector.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    collector.stop();
    for (const auto& span : collector.spans())
      std::cout << span.trace_id << " " << span.span_id << " " << (span.parent_span_id.empty() ? "-" : span.parent_span_id)
                << " " << span.name << "\n";
  } catch (const std::exception& e) {
    std::cerr << "fake_otlp_collector: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
