// bench_agents_in_flight [runs...]          (default: 1000 10000)
// bench_agents_in_flight --steady runs...   (only the steady way: for a profiler)
// bench_agents_in_flight --serve-model      (the model server alone; prints LISTENING <port>)
//
// ReAct runs of one tool call each: a model turn asking for the tool, the
// (instant) tool, and a final model turn. The model is a cheap local Chat
// Completions endpoint (cheap_model.hpp) in a child process on four threads
// of its own (on two, holding 10,000 runs kept them over half busy, and their
// queueing counted as the agent's), answering every request after 200 ms, so
// a run's own floor is 400 ms. For each N, two ways:
//   burst   N runs started at once, on one loop and then spread over as many
//           loops as the machine has cores (as a server's threads would hold
//           them): p99 then shows how long the machine takes to work through
//           N runs' worth of CPU, more than what one run pays;
//   steady  N runs held in flight on all loops: each of N slots starts a run,
//           the slots' first starts spread over one floor (400 ms), and
//           starts its next run when one ends, for a few seconds; only runs
//           started after the ramp count. When the machine cannot do N runs
//           per floor, the runs in flight queue for CPU and p99 shows it
//           (the rate achieved is printed beside it).
// Prints the resident memory per run in flight (peak growth over the memory
// before, sampled every 5 ms), the CPU time per run (this process only; the
// model server's is printed beside it), and the p50/p99 completion time
// against the 400 ms the model takes.

#include "child_process.hpp"
#include "percentile.hpp"

#include "cheap_model.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace logkit = tarn_agents::logkit;

using bench::percentile;

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int MODEL_DELAY_MS = 200;
constexpr int MODEL_TURNS = 2;
constexpr int MODEL_THREADS = 4;

int serve_model() {
  const bench::ChildServing serving;  // first: the server's threads inherit its signal mask
  bench::CheapModel model(std::chrono::milliseconds(MODEL_DELAY_MS), MODEL_THREADS);
  serving.announce_and_wait(model.start());
  model.stop();
  return 0;
}

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run: its completion time in ms, or a negative value when it did not
// end with the model's final answer (question, tool call, tool result, answer).
aio::awaitable<double> one_run(std::shared_ptr<tarn_agents::LangGraphReactAgent> agent) {
  auto start = Clock::now();
  tarn_agents::AgentRunResult result = co_await agent->arun("question");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  auto messages = result.get<tarn_agents::graph::State>("full_final_state").get<chat::Messages>("messages");
  co_return messages.size() == 4 ? ms : -1.0;
}

struct Outcome {
  int failures = 0;
  std::vector<double> completion_ms;  // sorted
  long rss_before_kb = 0;
  long rss_peak_kb = 0;
  double cpu_s = 0;
  double model_cpu_s = 0;  // the model server's
  double wall_s = 0;
  long measured_runs = 0;  // the runs the CPU figures are for
};

// Samples the resident memory's peak every 5 ms while it lives.
class PeakMemory {
 public:
  PeakMemory() : before_(rss_kb()), peak_(before_) {
    sampler_ = std::thread([this] {
      while (sampling_) {
        peak_ = std::max(peak_.load(), rss_kb());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PeakMemory() { stop(); }
  void stop() {
    sampling_ = false;
    if (sampler_.joinable()) sampler_.join();
  }
  long before_kb() const { return before_; }
  long peak_kb() const { return peak_; }

 private:
  long before_;
  std::atomic<long> peak_;
  std::atomic<bool> sampling_{true};
  std::thread sampler_;
};

// Runs `body(loop, share)` on `loops` threads, each with its own loop, the
// runs shared out among them; the times they return, together.
template <class Body>
std::vector<double> on_loops(int runs, int loops, Body body) {
  std::vector<std::vector<double>> per_loop(static_cast<std::size_t>(loops));
  std::vector<std::thread> threads;
  for (int l = 0; l < loops; ++l) {
    const int share = runs / loops + (l < runs % loops ? 1 : 0);
    threads.emplace_back([&, l, share] {
      per_loop[static_cast<std::size_t>(l)] = aio::run_blocking([&]() { return body(l, share); });
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (const auto& times : per_loop) all.insert(all.end(), times.begin(), times.end());
  return all;
}

void finish(Outcome& out, std::vector<double> times, const PeakMemory& memory) {
  out.rss_before_kb = memory.before_kb();
  out.rss_peak_kb = memory.peak_kb();
  out.completion_ms = std::move(times);
  out.failures = static_cast<int>(std::count_if(out.completion_ms.begin(), out.completion_ms.end(),
                                                [](double ms) { return ms < 0; }));
  std::erase_if(out.completion_ms, [](double ms) { return ms < 0; });
  std::sort(out.completion_ms.begin(), out.completion_ms.end());
}

Outcome run_at_once(const std::shared_ptr<tarn_agents::LangGraphReactAgent>& agent, int runs, int loops, const bench::ChildServer& model) {
  malloc_trim(0);
  Outcome out;
  PeakMemory memory;
  double cpu_before = cpu_seconds();
  double model_cpu_before = model.cpu_seconds();
  auto wall_start = Clock::now();
  // Each loop thread starts its share of the runs at once, as each thread
  // of a server would.
  auto times = on_loops(runs, loops, [&](int, int share) -> aio::awaitable<std::vector<double>> {
    aio::CompletionQueue<double> queue(co_await aio::current_executor());
    for (int i = 0; i < share; ++i) queue.spawn(one_run(agent));
    std::vector<double> out_times;
    out_times.reserve(static_cast<std::size_t>(share));
    while (auto done = co_await queue.next()) out_times.push_back(done->second);
    co_return out_times;
  });
  out.wall_s = std::chrono::duration<double>(Clock::now() - wall_start).count();
  out.cpu_s = cpu_seconds() - cpu_before;
  out.model_cpu_s = model.cpu_seconds() - model_cpu_before;
  out.measured_runs = runs;
  memory.stop();
  finish(out, std::move(times), memory);
  return out;
}

// How a steady run is timed: the slots' first starts spread over `ramp`,
// runs started from `measure_from` to `measure_to` counted.
struct SteadyPlan {
  Clock::time_point start;
  std::chrono::milliseconds ramp;
  Clock::time_point measure_from;
  Clock::time_point measure_to;
};

// One slot: runs back to back from its first start until the measuring ends;
// the completion times of the runs started while measuring.
aio::awaitable<std::vector<double>> slot(std::shared_ptr<tarn_agents::LangGraphReactAgent> agent, SteadyPlan plan,
                                         Clock::time_point first_start, std::atomic<long>& completed_in_window) {
  co_await aio::sleep(first_start - Clock::now());
  std::vector<double> times;
  for (auto started = Clock::now(); started < plan.measure_to; started = Clock::now()) {
    double ms = co_await one_run(agent);
    const auto ended = Clock::now();
    if (started >= plan.measure_from) times.push_back(ms);
    if (ended >= plan.measure_from && ended < plan.measure_to) ++completed_in_window;
  }
  co_return times;
}

Outcome run_steady(const std::shared_ptr<tarn_agents::LangGraphReactAgent>& agent, int runs, int loops, const bench::ChildServer& model,
                   double floor_ms) {
  malloc_trim(0);
  Outcome out;
  PeakMemory memory;
  SteadyPlan plan;
  plan.ramp = std::chrono::milliseconds(static_cast<long>(floor_ms));
  plan.start = Clock::now();
  // After the ramp, one more floor for the first runs to end and the slots
  // to lose the ramp's order; then three seconds of starts.
  plan.measure_from = plan.start + 2 * plan.ramp;
  plan.measure_to = plan.measure_from + std::chrono::seconds(3);
  std::atomic<long> completed_in_window{0};
  double cpu_at_from = 0, cpu_at_to = 0, model_cpu_at_from = 0, model_cpu_at_to = 0;
  std::thread clock([&] {
    std::this_thread::sleep_until(plan.measure_from);
    cpu_at_from = cpu_seconds();
    model_cpu_at_from = model.cpu_seconds();
    std::this_thread::sleep_until(plan.measure_to);
    cpu_at_to = cpu_seconds();
    model_cpu_at_to = model.cpu_seconds();
  });
  auto times = on_loops(runs, loops, [&](int l, int share) -> aio::awaitable<std::vector<double>> {
    aio::CompletionQueue<std::vector<double>> queue(co_await aio::current_executor());
    for (int i = 0; i < share; ++i) {
      // Slot i of loop l is slot i * loops + l of all: the loops' starts interleave.
      const double at = static_cast<double>(i * loops + l) / runs;
      const auto first = plan.start + std::chrono::duration_cast<Clock::duration>(plan.ramp * at);
      queue.spawn(slot(agent, plan, first, completed_in_window));
    }
    std::vector<double> out_times;
    while (auto done = co_await queue.next()) out_times.insert(out_times.end(), done->second.begin(), done->second.end());
    co_return out_times;
  });
  clock.join();
  out.wall_s = std::chrono::duration<double>(plan.measure_to - plan.measure_from).count();
  out.cpu_s = cpu_at_to - cpu_at_from;
  out.model_cpu_s = model_cpu_at_to - model_cpu_at_from;
  out.measured_runs = completed_in_window;
  memory.stop();
  finish(out, std::move(times), memory);
  return out;
}

void print(const char* how, int runs, int loops, const Outcome& out, double floor_ms, bool steady) {
  const auto& t = out.completion_ms;
  // Holding N runs at the floor takes N runs per floor.
  const std::string rate_note =
      steady ? " (" + std::to_string(static_cast<long>(runs * 1000.0 / floor_ms)) + " would hold them at the floor)" : "";
  const double per_run = out.measured_runs > 0 ? 1e6 / static_cast<double>(out.measured_runs) : 0.0;
  std::printf("  %6d runs %-6s on %d loop%s: %d failed, %.0f runs/s%s; memory %.1f kB per run in flight (RSS %ld -> peak %ld kB); "
              "CPU %.0f us per run (model server: %.0f us); completion ms p50 %.1f p99 %.1f max %.1f, p99 over the model's %.0f ms: "
              "+%.1f%%\n",
              runs, how, loops, loops == 1 ? "" : "s", out.failures, static_cast<double>(out.measured_runs) / out.wall_s,
              rate_note.c_str(),
              static_cast<double>(out.rss_peak_kb - out.rss_before_kb) / runs, out.rss_before_kb, out.rss_peak_kb,
              out.cpu_s * per_run, out.model_cpu_s * per_run, percentile(t, 50), percentile(t, 99),
              t.empty() ? 0.0 : t.back(), floor_ms, 100.0 * (percentile(t, 99) / floor_ms - 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve-model") == 0) return serve_model();
  const bool steady_only = argc > 1 && std::strcmp(argv[1], "--steady") == 0;
  std::vector<int> sizes;
  for (int i = steady_only ? 2 : 1; i < argc; ++i) {
    const int runs = std::atoi(argv[i]);
    if (runs <= 0) {
      std::fprintf(stderr, "usage: %s [--steady] [runs...]  (runs: a positive count, not '%s')\n", argv[0], argv[i]);
      return 2;
    }
    sizes.push_back(runs);
  }
  if (sizes.empty()) sizes = {1000, 10000};
  tarn_agents::LoggerManager().set_level(logkit::WARNING);

  bench::ChildServer model({bench::self_path(), "--serve-model"});
  setenv("OPENAI_API_KEY", "sk-bench", 1);
  setenv("OPENAI_BASE_URL", ("http://127.0.0.1:" + std::to_string(model.port()) + "/v1").c_str(), 1);

  tarn_agents::LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1";
  options.tools = tarn_agents::ToolList{chat::StructuredTool::from_function(
      "lookup", "Looks a key up.", {}, [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        co_return "value";
      })};
  auto agent = std::make_shared<tarn_agents::LangGraphReactAgent>("bench", "Answer.", std::move(options));

  const double floor_ms = MODEL_TURNS * MODEL_DELAY_MS;
  run_at_once(agent, 10, 1, model);  // warm-up: the agent's graph, the client, the allocator
  int failures = 0;
  std::printf("agents_in_flight: ReAct runs of one tool call, model answering after %d ms (%.0f ms per run)\n",
              MODEL_DELAY_MS, floor_ms);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int runs : sizes) {
    for (int loops : {1, cores}) {
      if (steady_only) break;
      Outcome out = run_at_once(agent, runs, loops, model);
      failures += out.failures;
      print("burst", runs, loops, out, floor_ms, false);
    }
    Outcome out = run_steady(agent, runs, cores, model, floor_ms);
    failures += out.failures;
    print("steady", runs, cores, out, floor_ms, true);
  }
  return failures == 0 ? 0 : 1;
}
