// fake_otlp_collector [--host HOST] [--port PORT]
//
// Serves the local collector until SIGINT or SIGTERM. Prints "listening on
// <base address>" once ready; on stop, prints one line per received span:
// trace id, span id, parent span id ("-" for none) and name.

#include "fakes/otlp/fake_otlp_collector.hpp"

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--host") host = argv[i + 1];
    else if (arg == "--port") port = std::stoi(argv[i + 1]);
    else {
      std::cerr << "usage: fake_otlp_collector [--host HOST] [--port PORT]\n";
      return 2;
    }
  }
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
