// bench_a2a_throughput [seconds] [connections] [streams] [hold_ms] [stored_tasks]
// bench_a2a_throughput --large-only (only the large-message case: both servers, then through an agent)
// bench_a2a_throughput --large-against <port> <pid>  (the large-message case
//                                    against a server already running, e.g. an example server)
// bench_a2a_throughput --sends-against <port> [seconds] [connections]  (only
//                                    message/send, against a server already running:
//                                    another commit's --serve, pinned to other cores)
// bench_a2a_throughput --serve      (our echo server alone; prints LISTENING <port>)
// bench_a2a_throughput --serve-bare (the bare HTTP echo server alone)
//
// Starts our A2A server (this program with --serve, on all cores) and the
// official JS SDK's express server (node, one thread, npm peers from
// tests/interop), both with the same instant echo agent, as child processes.
// Against each, in turn, the same load generator:
//   1. `streams` concurrent `message/stream` streams, each on its own
//      connection and held open `hold_ms`: time to first event and the
//      server's resident memory per open stream (growth over its idle memory);
//   2. `message/send` on `connections` keep-alive connections for `seconds`:
//      requests per second and latency percentiles;
//   3. `stored_tasks` sends whose agent leaves a task like a tool-using
//      agent's: resident memory per stored task (see stored_tasks.hpp).
// Prints both results and the ratios. Last, `message/send` as in 2. against
// the bare HTTP echo server under ours (same thread count, no A2A work; see
// bare_echo_server.hpp), and our server's share of its requests per second.
// Last, large messages (see large_messages.hpp), 1 MB and 10 kB texts, on a
// fresh server of each kind, then through an agent: the example LangGraph
// server with a fake model that answers at once (see agent_server.hpp), sent
// and streamed. After each server's bursts, its idle memory: resident memory
// at the start, at the peak, and 1, 5 and 15 s after the last answer, beside
// what its task store holds then (our servers keep finished tasks up to
// 256 MiB of texts; a task of a 1 MB message is kept as it is).

#include "agent_server.hpp"
#include "bare_echo_server.hpp"
#include "child_process.hpp"
#include "echo_server.hpp"
#include "large_messages.hpp"
#include "load.hpp"
#include "stored_tasks.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

int arg(int argc, char** argv, int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; }

struct Outcome {
  bench::SendLoad sends;
  bench::StreamLoad streams;
  bench::StoredTasks stored;
};

Outcome measure(const char* name, bench::ChildServer& server, int seconds, int connections, int streams,
                int hold_ms, int stored_tasks) {
  Outcome out;
  // Streams first, on the fresh server, so that its memory before them is its idle memory.
  out.streams = bench::run_streams(server.port(), streams, hold_ms, [&] { return server.rss_kb(); });
  out.sends = bench::run_sends(server.port(), seconds, connections, 2);
  out.stored = bench::run_stored_tasks(server.port(), stored_tasks, 16, [&] { return server.rss_kb(); });
  const auto& s = out.sends;
  const auto& lat = s.latencies_us;
  std::printf("%s\n", name);
  std::printf("  message/send: %.0f requests/s (%zu requests, %d failures), latency us p50 %.0f p99 %.0f max %.0f\n",
              static_cast<double>(s.requests) / s.seconds, s.requests, s.failures, bench::percentile(lat, 50),
              bench::percentile(lat, 99), lat.empty() ? 0.0 : lat.back());
  const auto& st = out.streams;
  const double per_stream_kb =
      st.opened ? static_cast<double>(st.rss_open_kb - st.rss_before_kb) / st.opened : 0.0;
  std::printf("  message/stream: %d of %d open (%d failures), all open after %.0f ms, first event ms p50 %.1f "
              "p99 %.1f max %.1f, memory %.1f kB per open stream (RSS %ld -> %ld kB)\n",
              st.opened, st.streams, st.failures, st.all_open_ms, bench::percentile(st.first_event_ms, 50),
              bench::percentile(st.first_event_ms, 99), st.first_event_ms.empty() ? 0.0 : st.first_event_ms.back(),
              per_stream_kb, st.rss_before_kb, st.rss_open_kb);
  const auto& sd = out.stored;
  std::printf("  stored tasks: %d (%d failures) in %.1f s, %.0f bytes of JSON each, memory %.2f kB per stored task "
              "(RSS %ld -> %ld kB)\n",
              sd.tasks, sd.failures, sd.seconds, sd.task_json_bytes, sd.kb_per_task(), sd.rss_before_kb,
              sd.rss_after_kb);
  return out;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

constexpr std::size_t ONE_MB = 1000 * 1000;
constexpr std::size_t TEN_KB = 10 * 1000;

// What our servers' admission takes in at once (ServerOptions'
// max_body_bytes_in_flight by default).
constexpr std::size_t OUR_ADMITTED_BYTES = std::size_t{128} * 1024 * 1024;
// What our task store keeps of finished tasks (InMemoryTaskStoreOptions'
// terminal_max_bytes by default).
constexpr std::size_t OUR_STORED_BYTES = std::size_t{256} * 1024 * 1024;

struct LargeOutcome {
  double send_cpu_ms = 0;
  double stream_cpu_ms = 0;
  std::vector<bench::LargeStreams> loads;  // 10 kB by 100, 300; then 1 MB by 100, 300
  bench::IdleMemory idle;
  int failures = 0;                        // connections closed without an answer, answers cut short
};

// The texts of the tasks a server keeps after `messages` of `bytes` each,
// when it keeps at most `stored_bytes` of them (0: all).
double stored_mb(std::size_t messages, std::size_t bytes, std::size_t stored_bytes) {
  const double all = static_cast<double>(messages) * static_cast<double>(bytes);
  return (stored_bytes > 0 ? std::min(all, static_cast<double>(stored_bytes)) : all) / 1e6;
}

LargeOutcome measure_large(const std::string& name, int port, const bench::ServerGauges& gauges,
                           std::size_t admitted_bytes, std::size_t stored_bytes) {
  LargeOutcome out;
  std::printf("%s, large messages\n", name.c_str());
  const long start_kb = gauges.rss_kb();
  const auto send = bench::run_large_one_at_a_time(port, false, ONE_MB, 20, gauges);
  const auto stream = bench::run_large_one_at_a_time(port, true, ONE_MB, 20, gauges);
  out.send_cpu_ms = send.cpu_ms_per_request;
  out.stream_cpu_ms = stream.cpu_ms_per_request;
  out.failures += send.failures + stream.failures;
  std::printf("  one at a time, 1 MB text: server CPU %.1f ms per message/send, %.1f ms per message/stream "
              "(%d failures)\n",
              send.cpu_ms_per_request, stream.cpu_ms_per_request, send.failures + stream.failures);
  std::size_t large_messages = 2 * 2 * 20;  // the one-at-a-time ones, warm-up included
  for (std::size_t bytes : {TEN_KB, ONE_MB}) {
    for (int streams : {100, 300}) {
      out.loads.push_back(bench::run_large_streams(port, streams, bytes, gauges, admitted_bytes));
      bench::print_large_streams(out.loads.back());
      out.failures += out.loads.back().closed_unanswered + out.loads.back().other_failures;
      if (bytes == ONE_MB) large_messages += static_cast<std::size_t>(out.loads.back().completed);
    }
  }
  out.idle = bench::idle_memory_after(start_kb, out.loads, gauges);
  const auto& m = out.idle;
  std::printf("  idle memory after the bursts: RSS %ld kB at the start, peak %ld, then %ld / %ld / %ld kB 1 / 5 / 15 s "
              "after the last answer; the %zu tasks of 1 MB messages kept hold %.0f MB of texts\n",
              m.start_kb, m.peak_kb, m.after_1s_kb, m.after_5s_kb, m.after_15s_kb, large_messages,
              stored_mb(large_messages, ONE_MB, stored_bytes));
  return out;
}

bench::ServerGauges gauges_of(const bench::ChildServer& server) {
  return {[&server] { return server.rss_kb(); }, [&server] { return server.cpu_seconds(); }};
}

// Through an agent: the example LangGraph server, its model answering at once.
int measure_large_through_agent(const LargeOutcome& echo) {
#if defined(TARN_AGENT_SERVER) && defined(TARN_FAKE_MODEL_SERVER)
  std::optional<bench::AgentServer> servers;
  try {
    servers.emplace(TARN_AGENT_SERVER, TARN_FAKE_MODEL_SERVER);
  } catch (const std::exception& e) {
    std::printf("through an agent: not measured (%s)\n", e.what());
    return 1;
  }
  const auto& agent = servers->agent();
  const auto through = measure_large("through an agent (example LangGraph server, instant fake model)", agent.port(),
                                     gauges_of(agent), OUR_ADMITTED_BYTES, OUR_STORED_BYTES);
  std::printf("through an agent / our echo server: server CPU per 1 MB message/send %.2fx, message/stream %.2fx; "
              "message/send / message/stream through the agent %.2fx\n",
              ratio(through.send_cpu_ms, echo.send_cpu_ms), ratio(through.stream_cpu_ms, echo.stream_cpu_ms),
              ratio(through.send_cpu_ms, through.stream_cpu_ms));
  return through.failures;
#else
  (void)echo;
  std::printf("through an agent: not measured (built without the examples)\n");
  return 0;
#endif
}

// Both servers, each fresh; the ratios of ours to theirs. Our failures.
int compare_large() {
  LargeOutcome ours, theirs;
  {
    bench::ChildServer server({bench::self_path(), "--serve"});
    ours = measure_large("ours (C++, all cores)", server.port(), gauges_of(server), OUR_ADMITTED_BYTES,
                         OUR_STORED_BYTES);
  }
  {
    const std::string folder = std::string(TARN_SOURCE_DIR);
    bench::ChildServer server(
        {"node", "--expose-gc", folder + "/bench/a2a_throughput/js_echo_server.mjs", folder + "/tests/interop"});
    theirs = measure_large("JS SDK express server (node)", server.port(), gauges_of(server), 0, 0);
  }
  std::printf("large-message ratios (ours / JS): server CPU per 1 MB message/send %.2fx, message/stream %.2fx\n",
              ratio(ours.send_cpu_ms, theirs.send_cpu_ms), ratio(ours.stream_cpu_ms, theirs.stream_cpu_ms));
  for (std::size_t i = 0; i < ours.loads.size() && i < theirs.loads.size(); ++i) {
    const auto& a = ours.loads[i];
    const auto& b = theirs.loads[i];
    std::printf("  %d streams of %zu bytes: requests/s %.2fx, p99 %.2fx, peak memory growth %.2fx\n", a.streams,
                a.text_bytes, ratio(a.completed / a.seconds, b.completed / b.seconds),
                ratio(bench::percentile(a.latency_ms, 99), bench::percentile(b.latency_ms, 99)),
                ratio(static_cast<double>(a.rss_peak_kb - a.rss_before_kb),
                      static_cast<double>(b.rss_peak_kb - b.rss_before_kb)));
  }
  return ours.failures + measure_large_through_agent(ours);
}

// A server already running, known by its port and process id.
int large_against(int port, int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  bench::ServerGauges gauges{[proc] { return bench::rss_kb_of(proc); }, [proc] { return bench::cpu_seconds_of(proc); }};
  return measure_large("server on port " + std::to_string(port), port, gauges, OUR_ADMITTED_BYTES, OUR_STORED_BYTES)
                     .failures == 0
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return bench::serve_echo();
  if (argc > 1 && std::strcmp(argv[1], "--serve-bare") == 0) return bench::serve_bare_echo();
  if (argc > 1 && std::strcmp(argv[1], "--large-only") == 0) return compare_large() == 0 ? 0 : 1;
  if (argc > 3 && std::strcmp(argv[1], "--large-against") == 0) return large_against(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc > 2 && std::strcmp(argv[1], "--sends-against") == 0) {
    const auto sends = bench::run_sends(std::atoi(argv[2]), arg(argc, argv, 3, 5), arg(argc, argv, 4, 64), 2);
    std::printf("message/send: %.0f requests/s (%zu requests, %d failures)\n",
                static_cast<double>(sends.requests) / sends.seconds, sends.requests, sends.failures);
    return sends.failures == 0 ? 0 : 1;
  }
  const int seconds = arg(argc, argv, 1, 3);
  const int connections = arg(argc, argv, 2, 64);
  const int streams = arg(argc, argv, 3, 1000);
  const int hold_ms = arg(argc, argv, 4, 5000);
  const int stored_tasks = arg(argc, argv, 5, 20000);
  std::printf("a2a_throughput: %d s of message/send on %d connections; %d streams held %d ms; %d stored tasks\n",
              seconds, connections, streams, hold_ms, stored_tasks);

  Outcome ours, theirs;
  {
    bench::ChildServer server({bench::self_path(), "--serve"});
    ours = measure("ours (C++, all cores)", server, seconds, connections, streams, hold_ms, stored_tasks);
  }
  {
    const std::string folder = std::string(TARN_SOURCE_DIR);
    bench::ChildServer server(
        {"node", "--expose-gc", folder + "/bench/a2a_throughput/js_echo_server.mjs", folder + "/tests/interop"});
    theirs = measure("JS SDK express server (node)", server, seconds, connections, streams, hold_ms, stored_tasks);
  }
  bench::SendLoad bare;
  {
    bench::ChildServer server({bench::self_path(), "--serve-bare"});
    bare = bench::run_sends(server.port(), seconds, connections, 2);
    std::printf("bare HTTP echo server (C++, same threads)\n");
    std::printf("  POST echo: %.0f requests/s (%zu requests, %d failures), latency us p50 %.0f p99 %.0f\n",
                static_cast<double>(bare.requests) / bare.seconds, bare.requests, bare.failures,
                bench::percentile(bare.latencies_us, 50), bench::percentile(bare.latencies_us, 99));
  }
  const double our_rate = static_cast<double>(ours.sends.requests) / ours.sends.seconds;
  const double their_rate = static_cast<double>(theirs.sends.requests) / theirs.sends.seconds;
  auto per_stream = [](const bench::StreamLoad& s) {
    return s.opened ? static_cast<double>(s.rss_open_kb - s.rss_before_kb) / s.opened : 0.0;
  };
  std::printf("ratios (ours / JS): throughput %.1fx, p99 latency %.2fx, stream first event p99 %.2fx, "
              "memory per stream %.2fx, memory per stored task %.2fx\n",
              ratio(our_rate, their_rate),
              ratio(bench::percentile(ours.sends.latencies_us, 99), bench::percentile(theirs.sends.latencies_us, 99)),
              ratio(bench::percentile(ours.streams.first_event_ms, 99),
                    bench::percentile(theirs.streams.first_event_ms, 99)),
              ratio(per_stream(ours.streams), per_stream(theirs.streams)),
              ratio(ours.stored.kb_per_task(), theirs.stored.kb_per_task()));
  const double bare_rate = static_cast<double>(bare.requests) / bare.seconds;
  std::printf("A2A server's share of the bare HTTP echo server: %.0f%% of its requests/s\n",
              100.0 * ratio(our_rate, bare_rate));
  const int failures = bare.failures + ours.sends.failures + theirs.sends.failures + ours.streams.failures + theirs.streams.failures +
                       ours.stored.failures + theirs.stored.failures;
  const int large_failures = compare_large();
  return failures == 0 && large_failures == 0 ? 0 : 1;
}
