// The bounded worker queue behind telemetry's senders: what it drops, how
// a close ends it, and a worker closed or let go of from inside its own sink
// (on its own thread), which must neither wait for itself nor lose what
// the sink still uses. And a worker used in a forked child, where its
// thread is not.

#include "tarn_agents/platform/ordo_core/batch_worker.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ordo_core = tarn_agents::ordo_core;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BatchWorker, DropsWhatExceedsItsCapacityAndCountsIt) {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::vector<int> delivered;
  ordo_core::BatchWorker<int> worker({.capacity = 2, .max_batch = 10}, [&](std::vector<int> batch) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return open; });
    delivered.insert(delivered.end(), batch.begin(), batch.end());
  });
  // The worker holds the first item in its blocked sink; two more fit.
  ASSERT_TRUE(worker.offer(1));
  while (worker.queued() != 0) std::this_thread::yield();
  EXPECT_TRUE(worker.offer(2));
  EXPECT_TRUE(worker.offer(3));
  EXPECT_FALSE(worker.offer(4));
  EXPECT_EQ(worker.dropped(), 1u);
  EXPECT_FALSE(worker.flush(10ms));  // still blocked: the limit holds
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  released.notify_all();
  EXPECT_TRUE(worker.flush(5s));
  worker.close(1s);
  EXPECT_FALSE(worker.offer(5));
  std::lock_guard lock(mutex);
  EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
}

// A sink whose first delivery waits until it is let through.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  void let_through() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

TEST(BatchWorker, ACloseAfterACloseAndAFlushAfterACloseReturnAtOnce) {
  Gate gate;
  // Were a later close to wait for what the first one dropped, it would
  // wait the whole of this.
  const auto long_limit = std::chrono::milliseconds(std::chrono::minutes(10));
  auto worker = std::make_unique<ordo_core::BatchWorker<int>>(
      ordo_core::BatchWorkerOptions{.max_batch = 1, .close_timeout = long_limit},
      [&](std::vector<int>) { gate.wait(); });
  ASSERT_TRUE(worker->offer(1));
  while (worker->queued() != 0) std::this_thread::yield();  // the worker holds it in its sink
  ASSERT_TRUE(worker->offer(2));
  ASSERT_TRUE(worker->offer(3));
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    gate.let_through();
  });
  worker->close(10ms);  // gives up on 2 and 3, then waits for the sink to return
  opener.join();
  EXPECT_EQ(worker->dropped(), 2u);
  const auto started = Clock::now();
  worker->close(long_limit);
  EXPECT_FALSE(worker->flush(long_limit));  // 2 and 3 will never be delivered
  EXPECT_FALSE(worker->offer(4));
  worker.reset();  // the destructor closes once more
  EXPECT_LT(Clock::now() - started, 30s);  // bounds a hang, not a speed
}

// What a sink uses, shared with it; tells when the last holder let go of it
// (the worker's thread ended and its state went with it).
struct SinkState {
  std::promise<void> gone;
  std::atomic<int> batches{0};
  ~SinkState() { gone.set_value(); }
};

TEST(BatchWorker, ClosedOrLetGoOfInItsOwnSinkItNeitherWaitsForItselfNorLosesItsState) {
  enum class Ending { let_go, closed };
  for (const Ending ending : {Ending::let_go, Ending::closed}) {
    SCOPED_TRACE(ending == Ending::let_go ? "let go of" : "closed");
    auto used = std::make_shared<SinkState>();
    auto gone = used->gone.get_future();
    // The sink holds the worker's only owner, as a client whose last owner
    // is let go of by its own report (a handler of the warning) would.
    auto slot = std::make_shared<std::shared_ptr<ordo_core::BatchWorker<int>>>();
    std::promise<std::chrono::nanoseconds> took;
    // The first batch's sink ends the worker only once the second item is
    // in: on a loaded machine it would else end it before that offer.
    std::promise<void> second_in;
    auto second_in_future = second_in.get_future().share();
    auto worker = std::make_shared<ordo_core::BatchWorker<int>>(
        ordo_core::BatchWorkerOptions{.max_batch = 1, .close_timeout = std::chrono::minutes(10)},
        [used, slot, ending, &took, second_in_future](std::vector<int>) {
          if (used->batches++ > 0) return;
          second_in_future.wait();
          const auto started = Clock::now();
          if (ending == Ending::closed) {
            EXPECT_FALSE((*slot)->flush(std::chrono::minutes(10)));  // would wait for itself
            (*slot)->close(std::chrono::minutes(10));
            EXPECT_FALSE((*slot)->offer(3));
          }
          slot->reset();  // the last owner: the destructor runs here
          took.set_value(Clock::now() - started);
          ++used->batches;  // the state is still there
        });
    *slot = worker;
    ASSERT_TRUE(worker->offer(1));
    const bool second_offered = worker->offer(2);  // dropped by the close
    second_in.set_value();
    ASSERT_TRUE(second_offered);
    worker.reset();
    used.reset();
    auto took_future = took.get_future();
    ASSERT_EQ(took_future.wait_for(60s), std::future_status::ready);
    EXPECT_LT(took_future.get(), 30s);  // bounds a hang, not a speed
    // The thread ends by itself, and only then lets go of what it used.
    EXPECT_EQ(gone.wait_for(60s), std::future_status::ready);
  }
}

// The parent's worker thread waits for items at the fork (on a condition
// the child's copy still counts it waiting on). In the child the worker is
// the child's own: its items go out on a thread of its own, and its close
// and destruction wait for nothing of the parent's; the parent's worker
// goes on. The child ends by _Exit: LeakSanitizer would count as leaked
// what the parent's thread, not in the child, held.
TEST(BatchWorker, AForkedChildHasAWorkerOfItsOwn) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer ends the child of a multi-threaded process when it starts a thread";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tarn_agents::testing::end_child_hung_after(120);
        std::atomic<int> delivered{0};
        auto worker = std::make_unique<ordo_core::BatchWorker<int>>(
            ordo_core::BatchWorkerOptions{.capacity = 10},
            [&](std::vector<int> batch) { delivered += static_cast<int>(batch.size()); });
        if (!worker->offer(1) || !worker->flush(5s)) std::_Exit(2);
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::signal(SIGALRM, SIG_DFL);
          ::alarm(30);
          const bool offered = worker->offer(2) && worker->offer(3) && worker->offer(4);
          const bool flushed = worker->flush(5s);
          worker->close(1s);
          worker.reset();
          std::_Exit(offered && flushed && delivered == 4 ? 0 : 3);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::_Exit(4);
        if (!worker->offer(5) || !worker->flush(5s) || delivered != 2) std::_Exit(5);
        worker.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), tarn_agents::testing::reports_no_fault());
}

}  // namespace
