// bench_telemetry_overhead [seconds] [connections]
// bench_telemetry_overhead --count REQUESTS off|on [WRAPPER...]
//
// Serves a ReAct agent whose model answers at once in two child processes,
// one with telemetry off and one with telemetry on (Sentry and OTLP export to
// the local backends, each in a process of its own), drives message/send
// over keep-alive connections to each in turn in one-second rounds
// (`seconds` rounds each), and prints requests per second, the served
// process's CPU per request, and the ratios on / off. Then the cost of one
// traced operation's hook while nothing is traced, against an empty call.
//
// With --count, serves one side only, started under WRAPPER when given (e.g.
// `valgrind --tool=callgrind`), sends it exactly REQUESTS requests over four
// connections and stops it: the work per request can then be counted by the
// wrapper, the same on both sides.

#include "child_process.hpp"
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
#include <optional>
#include <string>
#include <vector>

#include <thread>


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
  double cpu_seconds = 0;  // of the served process alone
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

// The served agent: `--serve off`, or `--serve on DSN TRACES_URL` with
// telemetry to the local backends.
int serve_agent(int argc, char** argv) {
  const bench::ChildServing serving;
  const bool traced = std::string(argv[2]) == "on" && argc >= 5;
  auto agent = std::make_shared<LangGraphAgent>("Echo", "Answer.",
                                                LangGraphReactAgentOptions{.model = std::make_shared<InstantModel>()});
  net::WebApplication app = to_a2a(agent, card());
  if (traced) {
    setenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", argv[4], 1);
    TelemetrySettings settings;
    settings.SENTRY_DSN = argv[3];
    settings.SENTRY_ENVIRONMENT = "bench";
    settings.VERSION_NUMBER = "0.0.0";
    settings.BUILD_NUMBER = "0";
    setup_telemetry(app, settings);
  }
  net::Server server({.threads = 2});
  app.mount(server);
  serving.announce_and_wait(server.start());
  server.stop();
  if (traced) {
    ordo_core::flush_telemetry(std::chrono::seconds(10));
    const auto client = ordo_core::installed_sentry_client();
    std::printf("%llu reports sent to Sentry, %llu dropped\n",
                static_cast<unsigned long long>(client ? client->sent() : 0),
                static_cast<unsigned long long>(client ? client->dropped() : 0));
    ordo_core::shutdown_telemetry();
  }
  return 0;
}

int serve_sentry() {
  const bench::ChildServing serving;
  fake_sentry::FakeSentryServer sentry;
  serving.announce_and_wait(sentry.start());
  sentry.stop();
  std::printf("%zu envelopes at Sentry\n", sentry.envelopes().size());
  return 0;
}

int serve_collector() {
  const bench::ChildServing serving;
  fake_otlp::FakeOtlpCollector collector;
  serving.announce_and_wait(collector.start());
  collector.stop();
  std::printf("%zu spans at the collector\n", collector.spans().size());
  return 0;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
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

// --count REQUESTS off|on [WRAPPER...]
int count_one_side(int argc, char** argv) {
  const long long requests = std::atoll(argv[2]);
  const bool traced = std::string(argv[3]) == "on";
  std::vector<std::string> command(argv + 4, argv + argc);
  std::optional<bench::ChildServer> sentry, collector;
  command.insert(command.end(), {bench::self_path(), "--serve", traced ? "on" : "off"});
  if (traced) {
    sentry.emplace(std::vector<std::string>{bench::self_path(), "--serve-sentry"});
    collector.emplace(std::vector<std::string>{bench::self_path(), "--serve-collector"});
    command.push_back("http://4f1c0ffee5b0b5@127.0.0.1:" + std::to_string(sentry->port()) + "/42");
    command.push_back("http://127.0.0.1:" + std::to_string(collector->port()) + "/v1/traces");
  }
  bench::ChildServer served(command);
  const bench::SendLoad load = bench::run_send_count(served.port(), requests, 4);
  const std::string delivered = trimmed(served.stop());
  std::printf("telemetry %s: %zu requests answered in %.1f s, failures %d\n", traced ? "on" : "off", load.requests,
              load.seconds, load.failures);
  if (traced)
    std::printf("%s; %s, %s\n", delivered.c_str(), trimmed(sentry->stop()).c_str(), trimmed(collector->stop()).c_str());
  return load.failures == 0 && load.requests == static_cast<std::size_t>(requests) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--count") return count_one_side(argc, argv);
  if (argc >= 3 && std::string(argv[1]) == "--serve") return serve_agent(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--serve-sentry") return serve_sentry();
  if (argc >= 2 && std::string(argv[1]) == "--serve-collector") return serve_collector();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 16;

  // Every server is a process of its own, so that the served agent's CPU is
  // measured alone: neither the load nor the local backends count in it.
  bench::ChildServer sentry({bench::self_path(), "--serve-sentry"});
  bench::ChildServer collector({bench::self_path(), "--serve-collector"});
  const std::string dsn = "http://4f1c0ffee5b0b5@127.0.0.1:" + std::to_string(sentry.port()) + "/42";
  const std::string traces_url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/v1/traces";
  bench::ChildServer untraced({bench::self_path(), "--serve", "off"});
  bench::ChildServer traced({bench::self_path(), "--serve", "on", dsn, traces_url});

  // Off and on take turns in one-second rounds, so that a change in the
  // machine's load falls on both sides alike.
  Totals off, on;
  const double off_cpu = untraced.cpu_seconds();
  const double on_cpu = traced.cpu_seconds();
  for (int round = 0; round < seconds; ++round) {
    off.add(bench::run_sends(untraced.port(), 1, connections, 2));
    on.add(bench::run_sends(traced.port(), 1, connections, 2));
  }
  // Reports still queued go out before the CPU is read: their delivery is
  // part of what telemetry costs.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  off.cpu_seconds = untraced.cpu_seconds() - off_cpu;
  on.cpu_seconds = traced.cpu_seconds() - on_cpu;
  const std::string delivered = trimmed(traced.stop());
  untraced.stop();

  print("telemetry off", off);
  print("telemetry on (Sentry + OTLP)", on);
  std::printf("%-28s %s; %s, %s\n", "", delivered.c_str(), trimmed(sentry.stop()).c_str(),
              trimmed(collector.stop()).c_str());
  std::printf("ratio on / off: %.3f (tracing costs %.1f%% of message/send throughput)\n",
              on.per_second() / off.per_second(), 100.0 * (1.0 - on.per_second() / off.per_second()));
  std::printf("CPU of the served process per request on / off: %.3f (its delivery to the backends included)\n",
              on.cpu_us_per_request() / off.cpu_us_per_request());

  const double plain = ns_per_call(plain_call);
  const double hooked = ns_per_call(traced_call);
  std::printf("hook of an operation nobody traces: %.2f ns per call (empty call %.2f ns; ratio %.2f)\n", hooked, plain,
              hooked / plain);
  return 0;
}
