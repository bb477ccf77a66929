// bench_telemetry_overhead [seconds] [connections]
//
// Serves a ReAct agent whose model answers at once, drives message/send over
// keep-alive connections, and prints requests per second with telemetry
// off and with telemetry on (Sentry and OTLP export to local fakes), taking
// turns in one-second rounds (`seconds` rounds each), and the ratio on / off. Then the cost of one traced operation's hook while
// nothing is traced, against an empty call.

#include "load.hpp"

#include "fakes/otlp/fake_otlp_collector.hpp"
#include "fakes/sentry/fake_sentry_server.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/sentry/sentry.hpp"

#include "tarn_agents/platform/chat/base_chat_model.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/ordo_core/error_reporting.hpp"
#include "tarn_agents/platform/ordo_core/operation.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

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

// What one side (telemetry off, or on) got over all its rounds.
struct Totals {
  std::size_t requests = 0;
  double seconds = 0;
  double cpu_seconds = 0;  // of the whole process: server, load, workers, fakes
  int failures = 0;
  std::vector<double> latencies_us;

  void add(const bench::SendLoad& load) {
    requests += load.requests;
    seconds += load.seconds;
    failures += load.failures;
    latencies_us.insert(latencies_us.end(), load.latencies_us.begin(), load.latencies_us.end());
  }
  double per_second() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
  double cpu_us_per_request() const { return requests > 0 ? 1e6 * cpu_seconds / static_cast<double>(requests) : 0; }
  double p50_us() {
    std::sort(latencies_us.begin(), latencies_us.end());
    return bench::percentile(latencies_us, 50);
  }
};

bench::SendLoad measure(net::WebApplication app, int seconds, int connections) {
  net::Server server({.threads = 2});
  app.mount(server);
  const int port = server.start();
  bench::SendLoad load = bench::run_sends(port, seconds, connections, 2);
  server.stop();
  return load;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void print(const char* label, Totals& totals) {
  std::printf("%-28s %10.0f req/s   p50 %8.0f us   CPU %6.0f us/req   failures %d\n", label, totals.per_second(),
              totals.p50_us(), totals.cpu_us_per_request(), totals.failures);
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

  fake_sentry::FakeSentryServer sentry;
  sentry.start();
  fake_otlp::FakeOtlpCollector collector;
  collector.start();
  setenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.traces_url().c_str(), 1);
  TelemetrySettings settings;
  settings.SENTRY_DSN = sentry.dsn();
  settings.SENTRY_ENVIRONMENT = "bench";
  settings.VERSION_NUMBER = "0.0.0";
  settings.BUILD_NUMBER = "0";
  const net::WebApplication untraced_app = to_a2a(agent, card());
  net::WebApplication traced_app = to_a2a(agent, card());

  // Off and on take turns in one-second rounds, so that a change in the
  // machine's load falls on both sides alike. After each round on, the
  // reports still queued are delivered before the next round off starts.
  Totals off, on;
  std::uint64_t dropped = 0;
  for (int round = 0; round < seconds; ++round) {
    double cpu = process_cpu_seconds();
    off.add(measure(untraced_app, 1, connections));
    off.cpu_seconds += process_cpu_seconds() - cpu;
    setup_telemetry(traced_app, settings);
    cpu = process_cpu_seconds();
    on.add(measure(traced_app, 1, connections));
    ordo_core::flush_telemetry(std::chrono::seconds(10));
    on.cpu_seconds += process_cpu_seconds() - cpu;
    if (auto client = ordo_core::installed_sentry_client()) dropped += client->dropped();
    ordo_core::shutdown_telemetry();
  }
  print("telemetry off", off);
  print("telemetry on (Sentry + OTLP)", on);
  std::printf("%-28s %10zu spans at the collector, %zu items at Sentry (%llu reports dropped)\n", "",
              collector.spans().size(), sentry.envelopes().size(), static_cast<unsigned long long>(dropped));
  std::printf("ratio on / off: %.3f (tracing costs %.1f%% of message/send throughput)\n",
              on.per_second() / off.per_second(), 100.0 * (1.0 - on.per_second() / off.per_second()));
  std::printf("CPU per request on / off: %.3f (delivery to the local backends included)\n",
              on.cpu_us_per_request() / off.cpu_us_per_request());

  const double plain = ns_per_call(plain_call);
  const double hooked = ns_per_call(traced_call);
  std::printf("hook of an operation nobody traces: %.2f ns per call (empty call %.2f ns; ratio %.2f)\n", hooked, plain,
              hooked / plain);
  return 0;
}
