// Blocking work offloaded at exit: an exit handler (std::atexit) and a static
// object whose destructor flushes through the pool, each made before the
// program's first offload and after it. The exit runs them in the reverse
// order of registration, so one made before the first offload runs after
// everything the pool registered for the exit; its flush must still run, in
// sequence with the clean-ups after it, and the process end with status 0.

#include "tarn_agents/ending/ending_rows.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace tarn_agents::testing::exit_handler_rows {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A short job, as a flush of a few records is.
int flush_records() {
  std::this_thread::sleep_for(5ms);
  return 7;
}

aio::awaitable<int> offload_a_flush() {
  auto flush = flush_records;
  co_return co_await aio::offload(flush);
}

// Offloads a flush and waits for it; a flush that did not run fails the exit.
void flush_through_the_pool(const char* who) {
  if (aio::run_blocking(offload_a_flush) == 7) return;
  std::fprintf(stderr, "%s: the flush did not run\n", who);
  std::_Exit(2);
}

void exit_handler_flushes() { flush_through_the_pool("the exit handler"); }

// A global that flushes what it holds when it is destroyed.
struct Journal {
  ~Journal() { flush_through_the_pool("the static's destructor"); }
};

void the_program_offloads() { flush_through_the_pool("the program"); }

// A job posted before the exit that the exiting thread then waits for: the
// pool's threads all busy, it is still queued when the exit begins.
// Left to the process: a static made after the exit handler was registered
// would be destroyed before it runs.
std::future<int>& queued_flush() {
  static auto* flushed = new std::future<int>();
  return *flushed;
}

void exit_handler_waits_for_a_queued_job() {
  if (queued_flush().wait_for(10s) == std::future_status::ready && queued_flush().get() == 7) return;
  std::fputs("the queued job's waiter was left hanging\n", stderr);
  std::_Exit(2);
}

// Bounds a hang only: the rows end in a fraction of a second.
constexpr unsigned EXIT_HANDLER_HANG_BOUND_SECONDS = 20;

const EndingRows exit_handler_rows{{
    {"ExitHandlerMadeBeforeTheFirstOffloadFlushesThroughThePool",
     [] {
       std::atexit(exit_handler_flushes);
       the_program_offloads();
       std::exit(0);
     },
     0, EXIT_HANDLER_HANG_BOUND_SECONDS},
    {"ExitHandlerMadeAfterTheFirstOffloadFlushesThroughThePool",
     [] {
       the_program_offloads();
       std::atexit(exit_handler_flushes);
       std::exit(0);
     },
     0, EXIT_HANDLER_HANG_BOUND_SECONDS},
    {"StaticMadeBeforeTheFirstOffloadFlushesThroughThePool",
     [] {
       static Journal journal;
       the_program_offloads();
       std::exit(0);
     },
     0, EXIT_HANDLER_HANG_BOUND_SECONDS},
    {"StaticMadeAfterTheFirstOffloadFlushesThroughThePool",
     [] {
       the_program_offloads();
       static Journal journal;
       std::exit(0);
     },
     0, EXIT_HANDLER_HANG_BOUND_SECONDS},
    {"ExitHandlerWaitsForAJobStillQueuedWhenTheExitBegan",
     [] {
       std::atexit(exit_handler_waits_for_a_queued_job);
       // More jobs than the pool has threads, each long enough that the last
       // is still queued when the exit begins.
       const unsigned busy = std::max(4u, std::thread::hardware_concurrency()) + 1;
       std::atomic<unsigned> begun{0};
       for (unsigned i = 0; i < busy; ++i) {
         asio::post(aio::blocking_pool(), [&begun] {
           begun.fetch_add(1);
           std::this_thread::sleep_for(300ms);
         });
       }
       std::packaged_task<int()> flush(flush_records);
       queued_flush() = flush.get_future();
       asio::post(aio::blocking_pool(), std::move(flush));
       while (begun.load() == 0) std::this_thread::sleep_for(1ms);
       std::exit(0);
     },
     0, EXIT_HANDLER_HANG_BOUND_SECONDS},
}};

}  // namespace
}  // namespace tarn_agents::testing::exit_handler_rows
