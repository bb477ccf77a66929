// bench_agents_in_flight [runs...]          (default: 1000 10000)
// bench_agents_in_flight --serve-model      (the model server alone; prints LISTENING <port>)
//
// For each N: N ReAct runs started at once on one loop, then spread over as
// many loops as the machine has cores (as a server's threads would hold
// them), each a model turn
// asking for one tool call, the (instant) tool, and a final model turn. The
// model is the local Chat Completions fake in a child process, answering
// every request after 200 ms, so a run's own floor is 400 ms. Prints the
// resident memory per run in flight (peak growth over the memory before,
// sampled every 5 ms), the CPU time per run (this process only; the model
// server's is printed beside it), and the p50/p99 completion time against the 400 ms
// the model takes.

#include "child_process.hpp"
#include "percentile.hpp"

#include "fakes/openai/fake_openai_server.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <boost/json/parse.hpp>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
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

int serve_model() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask
  fake_openai::FakeOpenAIServer server(fake_openai::parse_script(json::parse(R"({"loop": true, "responses": [
    {"when": {"last_role": "user"}, "delay_ms": 200,
     "tool_calls": [{"name": "lookup", "arguments": {"key": "k"}}]},
    {"when": {"last_role": "tool"}, "delay_ms": 200, "reply": "Done."}]})")));
  const int port = server.start();
  std::printf("LISTENING %d\n", port);
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

std::string self_path() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "bench_agents_in_flight";
  path[n] = '\0';
  return path;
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

// The user and system CPU time of another process, from /proc/<pid>/stat.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoul(field);
    if (i == 15) {
      stime = std::stoul(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
};

Outcome run_at_once(const std::shared_ptr<tarn_agents::LangGraphReactAgent>& agent, int runs, int loops, pid_t model) {
  malloc_trim(0);
  Outcome out;
  out.rss_before_kb = rss_kb();
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{out.rss_before_kb};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), rss_kb());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  double cpu_before = cpu_seconds();
  double model_cpu_before = process_cpu_seconds(model);
  auto wall_start = Clock::now();
  // Each loop thread starts its share of the runs at once, as each thread
  // of a server would.
  std::vector<std::vector<double>> per_loop(static_cast<std::size_t>(loops));
  std::vector<std::thread> threads;
  for (int l = 0; l < loops; ++l) {
    const int share = runs / loops + (l < runs % loops ? 1 : 0);
    threads.emplace_back([&, l, share] {
      per_loop[static_cast<std::size_t>(l)] = aio::run_blocking([&]() -> aio::awaitable<std::vector<double>> {
        aio::CompletionQueue<double> queue(co_await aio::current_executor());
        for (int i = 0; i < share; ++i) queue.spawn(one_run(agent));
        std::vector<double> times;
        times.reserve(static_cast<std::size_t>(share));
        while (auto done = co_await queue.next()) times.push_back(done->second);
        co_return times;
      });
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& times : per_loop) out.completion_ms.insert(out.completion_ms.end(), times.begin(), times.end());
  out.wall_s = std::chrono::duration<double>(Clock::now() - wall_start).count();
  out.cpu_s = cpu_seconds() - cpu_before;
  out.model_cpu_s = process_cpu_seconds(model) - model_cpu_before;
  sampling = false;
  sampler.join();
  out.rss_peak_kb = peak;
  out.failures = static_cast<int>(std::count_if(out.completion_ms.begin(), out.completion_ms.end(),
                                                [](double ms) { return ms < 0; }));
  std::sort(out.completion_ms.begin(), out.completion_ms.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve-model") == 0) return serve_model();
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000};
  tarn_agents::LoggerManager().set_level(logkit::WARNING);

  bench::ChildServer model({self_path(), "--serve-model"});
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
  run_at_once(agent, 10, 1, model.pid());  // warm-up: the agent's graph, the client, the allocator
  int failures = 0;
  std::printf("agents_in_flight: ReAct runs of one tool call, model answering after %d ms (%.0f ms per run)\n",
              MODEL_DELAY_MS, floor_ms);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int runs : sizes) {
    for (int loops : {1, cores}) {
      Outcome out = run_at_once(agent, runs, loops, model.pid());
      failures += out.failures;
      const auto& t = out.completion_ms;
      std::printf("  %6d runs on %d loop%s: %d failed, wall %.2f s; memory %.1f kB per run in flight (RSS %ld -> peak %ld kB); "
                  "CPU %.0f us per run (model server: %.0f us); completion ms p50 %.1f p99 %.1f max %.1f, p99 over the model's %.0f ms: "
                  "+%.1f%%\n",
                  runs, loops, loops == 1 ? "" : "s", out.failures, out.wall_s,
                  static_cast<double>(out.rss_peak_kb - out.rss_before_kb) / runs, out.rss_before_kb, out.rss_peak_kb,
                  out.cpu_s / runs * 1e6, out.model_cpu_s / runs * 1e6, percentile(t, 50), percentile(t, 99), t.empty() ? 0.0 : t.back(), floor_ms,
                  100.0 * (percentile(t, 99) / floor_ms - 1.0));
    }
  }
  return failures == 0 ? 0 : 1;
}
