// Microseconds per JSON log line for a short message with extras and for a
// 600,000-character message (cut at the line limit), and per masking pass
// over a short message that holds an e-mail address and an API key, and over
// a typical line without findings (ids, a time, counts) beside the same pass
// with every rule scanning. Both long-line figures should stay linear in the
// message length.
//
// Then lines a second written by 1, 4 and 8 threads to a handler that does
// nothing, one that counts them (so that what the loggers themselves cost
// shows), and a StreamHandler formatting "%(asctime)s %(levelname)s
// %(name)s %(message)s" to /dev/null: through one logger shared by the
// threads, through a logger of each thread's own, and through each of those
// while another thread forks without pause (each child ends at once). Run
// it beside a build of an earlier commit, alternated, to compare:
//
//   bench_log_lines [--threads-only] [--seconds S] [--threads N]

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"

#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/platform/logging/log_record.hpp"
#include "tarn_agents/platform/ordo_core/pii_masker.hpp"
#include "tarn_agents/logging/standardized_formatter.hpp"

namespace logkit = tarn_agents::logkit;
namespace ordo_core = tarn_agents::ordo_core;

namespace {

template <class Operation>
double micros_per_call(int calls, Operation operation) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) operation();
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / calls;
}

// Does nothing with the lines it is given.
class NullHandler : public logkit::Handler {
 protected:
  void emit(logkit::LogRecord&) override {}
};

// Counts the lines it is given.
class CountingHandler : public logkit::Handler {
 public:
  std::atomic<long> lines{0};

 protected:
  void emit(logkit::LogRecord&) override { lines.fetch_add(1, std::memory_order_relaxed); }
};

enum class Sink { nothing, counting, stream };

const char* name_of(Sink sink) {
  switch (sink) {
    case Sink::nothing: return "do-nothing handler";
    case Sink::counting: return "counting handler";
    case Sink::stream: return "StreamHandler to /dev/null";
  }
  return "";
}

logkit::HandlerPtr handler_for(Sink sink) {
  switch (sink) {
    case Sink::nothing: return std::make_shared<NullHandler>();
    case Sink::counting: return std::make_shared<CountingHandler>();
    case Sink::stream: {
      static std::FILE* null_stream = std::fopen("/dev/null", "w");
      auto handler = std::make_shared<logkit::StreamHandler>(null_stream);
      handler->set_formatter(
          std::make_shared<const logkit::Formatter>("%(asctime)s %(levelname)s %(name)s %(message)s"));
      return handler;
    }
  }
  return nullptr;
}

logkit::Logger& quiet_logger(const std::string& name, Sink sink) {
  logkit::Logger& logger = logkit::get_logger(name);
  logger.set_level(logkit::INFO);
  logger.set_propagate(false);
  logger.add_handler(handler_for(sink));
  return logger;
}

// Forks without pause until stopped; each child ends at once.
struct ForkStorm {
  std::atomic<bool> stop{false};
  std::atomic<long> forks{0};
  std::thread thread{[this] {
    while (!stop.load()) {
      const pid_t pid = ::fork();
      if (pid == 0) std::_Exit(0);
      if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ++forks;
      }
    }
  }};
  ~ForkStorm() {
    stop = true;
    thread.join();
  }
};

enum class Loggers { one, own };

// Lines a second written by `threads` threads for `seconds`.
double lines_per_second(int threads, Loggers loggers, Sink sink, bool beside_forks, double seconds,
                        long* forks_made) {
  std::vector<logkit::Logger*> targets;
  static int round = 0;
  ++round;
  for (int n = 0; n < threads; ++n) {
    const std::string name = loggers == Loggers::one ? "bench.threads.one." + std::to_string(round)
                                                     : "bench.threads.own." + std::to_string(round) + "." + std::to_string(n);
    targets.push_back(&(n == 0 || loggers != Loggers::one ? quiet_logger(name, sink) : *targets.front()));
  }
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> lines{0};
  std::vector<std::thread> workers;
  for (int n = 0; n < threads; ++n) {
    workers.emplace_back([&, n] {
      logkit::Logger& logger = *targets[static_cast<std::size_t>(n)];
      while (!go.load()) std::this_thread::yield();
      long written = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        logger.info("Agent 'bench': tool search finished");
        ++written;
      }
      lines += written;
    });
  }
  std::unique_ptr<ForkStorm> storm;
  if (beside_forks) storm = std::make_unique<ForkStorm>();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  for (auto& worker : workers) worker.join();
  if (storm) *forks_made = storm->forks.load();
  return static_cast<double>(lines.load()) / elapsed.count();
}

void print_thread_figures(double seconds, int only_threads) {
  for (const int threads : {1, 4, 8}) {
    if (only_threads != 0 && threads != only_threads) continue;
    for (const Sink sink : {Sink::nothing, Sink::counting, Sink::stream}) {
      long forks = 0, storm_forks = 0;
      const double one = lines_per_second(threads, Loggers::one, sink, false, seconds, &forks);
      const double own = lines_per_second(threads, Loggers::own, sink, false, seconds, &forks);
      const double one_storm = lines_per_second(threads, Loggers::one, sink, true, seconds, &storm_forks);
      const double own_storm = lines_per_second(threads, Loggers::own, sink, true, seconds, &forks);
      std::printf("%d threads, %s: one logger %.0fk lines/s, own loggers %.0fk lines/s; beside a fork storm: one "
                  "logger %.0fk lines/s, own loggers %.0fk lines/s (%.0f forks/s)\n",
                  threads, name_of(sink), one / 1000, own / 1000, one_storm / 1000, own_storm / 1000,
                  (storm_forks + forks) / (2 * seconds));
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool threads_only = false;
  double seconds = 1.0;
  int only_threads = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads-only") == 0) threads_only = true;
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) only_threads = std::atoi(argv[++i]);
  }
  if (threads_only) {
    print_thread_figures(seconds, only_threads);
    return 0;
  }
  tarn_agents::StandardizedFormatter formatter;
  std::size_t sink = 0;

  auto short_record = logkit::make_record("bench.short", logkit::INFO, "Agent 'bench': tool search finished");
  short_record.attributes["step_id"] = "abc123";
  short_record.attributes["count"] = 3;
  auto short_us = micros_per_call(20000, [&] {
    auto r = short_record;
    sink += formatter.format(r).size();
  });

  auto long_record = logkit::make_record("bench.long", logkit::WARNING, std::string(600000, 'x'));
  auto long_us = micros_per_call(20, [&] {
    auto r = long_record;
    sink += formatter.format(r).size();
  });

  const std::string message = "user ann@example.com called with key sk-abcdefghijklmnopqrstuv and got 42 results";
  auto mask_us = micros_per_call(20000, [&] { sink += ordo_core::mask_pii(message).size(); });

  const std::string plain = "Task 3f2a7c10-9b1e-4c2d-8f3a-1b2c3d4e5f60 of context 20f4e7a0-a5b2-4beb-8e24-1a9ba2f7dbdb "
                            "finished in 0.0123s with 2 artifacts";
  auto plain_us = micros_per_call(20000, [&] { sink += ordo_core::mask_pii(plain).size(); });
  auto plain_full_us = micros_per_call(20000, [&] { sink += ordo_core::mask_pii_full_scan(plain).size(); });

  std::printf("json line, short message: %.2f us\n", short_us);
  std::printf("json line, 600000-character message: %.1f us\n", long_us);
  std::printf("masking, short message: %.2f us\n", mask_us);
  std::printf("masking, line without findings: %.2f us (every rule scanning: %.2f us, ratio %.2f)\n", plain_us,
              plain_full_us, plain_us / plain_full_us);
  print_thread_figures(seconds, only_threads);
  return sink == 0;
}
