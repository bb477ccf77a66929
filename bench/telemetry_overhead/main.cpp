// bench_telemetry_overhead [seconds] [connections]
//
// Serves a ReAct agent whose model answers at once, drives message/send over
// keep-alive connections, and prints requests per second with telemetry
// off, with telemetry on (Sentry and OTLP export to local fakes), off again,
// and the ratio on / off. Then the cost of one traced operation's hook while
// nothing is traced, against an empty call.

#include "load.hpp"

#include "fakes/otlp/fake_otlp_collector.hpp"
#include "fakes/sentry/fake_sentry_server.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/sentry/sentry.hpp"

#include "tarn_agents/platform/chat/base_chat_model.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/ordo_core/operation.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace net = tarn_agents::net;
namespace ordo_core = tarn_agents::ordo_core;
using namespace tarn_agents;

namespace {

class InstantModel : public chat::BaseChatModel {
 public:
  std::shared_ptr<chat::BaseChatModel> bind_tools(const chat::Tools&) const override {
    return std::const_pointer_cast<chat::BaseChatModel>(shared_from_this());
  }

 protected:
  aio::awaitable<chat::MessagePtr> agenerate(chat::Messages, chat::RunConfig) override {
    co_return chat::make_ai_message(boost::json::value("hello echo"));
  }
};

a2a::AgentCard card() {
  a2a::AgentCard card;
  card.name = "Echo";
  card.description = "Answers at once.";
  card.url = "/";
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  return card;
}

struct Measured {
  double per_second = 0;
  double p50_us = 0;
  int failures = 0;
};

Measured measure(net::WebApplication app, int seconds, int connections) {
  net::Server server({.threads = 2});
  app.mount(server);
  const int port = server.start();
  bench::SendLoad load = bench::run_sends(port, seconds, connections, 2);
  server.stop();
  return {static_cast<double>(load.requests) / load.seconds, bench::percentile(load.latencies_us, 50), load.failures};
}

void print(const char* label, const Measured& m) {
  std::printf("%-28s %10.0f req/s   p50 %8.0f us   failures %d\n", label, m.per_second, m.p50_us, m.failures);
}

ordo_core::Operation HOOK{"Bench.hook"};

__attribute__((noinline)) int traced_call(int x) {
  ordo_core::TracedCall span(HOOK);
  return x + 1;
}
__attribute__((noinline)) int plain_call(int x) { return x + 1; }

template <class F>
double ns_per_call(F call) {
  constexpr int N = 20'000'000;
  volatile int sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < N; ++i) sink = call(sink);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / N;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 16;
  auto agent = std::make_shared<LangGraphAgent>("Echo", "Answer.",
                                                LangGraphReactAgentOptions{.model = std::make_shared<InstantModel>()});

  const Measured off = measure(to_a2a(agent, card()), seconds, connections);
  print("telemetry off", off);

  fake_sentry::FakeSentryServer sentry;
  sentry.start();
  fake_otlp::FakeOtlpCollector collector;
  collector.start();
  setenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.traces_url().c_str(), 1);
  net::WebApplication traced = to_a2a(agent, card());
  TelemetrySettings settings;
  settings.SENTRY_DSN = sentry.dsn();
  settings.SENTRY_ENVIRONMENT = "bench";
  settings.VERSION_NUMBER = "0.0.0";
  settings.BUILD_NUMBER = "0";
  setup_telemetry(traced, settings);
  const Measured on = measure(std::move(traced), seconds, connections);
  print("telemetry on (Sentry + OTLP)", on);
  ordo_core::flush_telemetry(std::chrono::seconds(10));
  std::printf("%-28s %10zu spans at the collector, %zu items at Sentry\n", "", collector.spans().size(),
              sentry.envelopes().size());
  ordo_core::shutdown_telemetry();

  const Measured off_again = measure(to_a2a(agent, card()), seconds, connections);
  print("telemetry off again", off_again);
  const double off_mean = (off.per_second + off_again.per_second) / 2;
  std::printf("ratio on / off: %.3f (tracing costs %.1f%% of message/send throughput)\n", on.per_second / off_mean,
              100.0 * (1.0 - on.per_second / off_mean));

  const double plain = ns_per_call(plain_call);
  const double hooked = ns_per_call(traced_call);
  std::printf("hook of an operation nobody traces: %.2f ns per call (empty call %.2f ns; ratio %.2f)\n", hooked, plain,
              hooked / plain);
  return 0;
}
