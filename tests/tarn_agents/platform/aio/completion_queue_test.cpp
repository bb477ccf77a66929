// Waiting for all of a completion queue's tasks ends with the slowest task, or
// at once with the first failure while the other tasks go on until the queue
// is closed; a wait that was cancelled leaves the queue able to close.

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"

#include "queue_outcomes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;

using aio::awaitable;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// What the tasks of one test did.
struct Log {
  std::vector<int> finished;
  int cancelled = 0;
};

awaitable<int> after(std::chrono::milliseconds wait, int value, std::shared_ptr<Log> log) {
  try {
    co_await aio::sleep(wait);
  } catch (...) {
    if (aio::is_cancellation(std::current_exception())) ++log->cancelled;
    throw;
  }
  log->finished.push_back(value);
  co_return value;
}

awaitable<int> failing_after(std::chrono::milliseconds wait) {
  co_await aio::sleep(wait);
  throw std::runtime_error("task failed");
}

}  // namespace

TEST(CompletionQueue, WaitAllEndsWithTheSlowestTask) {
  auto log = std::make_shared<Log>();
  std::size_t remaining = aio::run_blocking([&]() -> awaitable<std::size_t> {
    aio::CompletionQueue<int> queue(co_await aio::current_executor());
    // Far enough apart that the order holds on a loaded machine, where
    // starting the next task may take milliseconds.
    for (int i = 0; i < 4; ++i) queue.spawn(after(std::chrono::milliseconds(60 * (3 - i)), i, log));
    co_await queue.wait_all();
    // Nothing is left to take afterwards.
    EXPECT_FALSE(co_await queue.next());
    co_return queue.remaining();
  });
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(log->finished, (std::vector<int>{3, 2, 1, 0}));
}

TEST(CompletionQueue, WaitAllRethrowsTheFirstFailureAtOnceAndCloseStopsTheRest) {
  auto log = std::make_shared<Log>();
  std::string error;
  aio::run_blocking([&]() -> awaitable<void> {
    aio::CompletionQueue<int> queue(co_await aio::current_executor());
    queue.spawn(after(0ms, 1, log));
    queue.spawn(failing_after(5ms));
    queue.spawn(after(std::chrono::hours(1), 2, log));
    try {
      co_await queue.wait_all();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(queue.remaining(), 1u);  // the hour-long task still runs
    co_await queue.aclose();
    EXPECT_EQ(queue.remaining(), 0u);
  });
  EXPECT_EQ(error, "task failed");
  EXPECT_EQ(log->finished, (std::vector<int>{1}));
  EXPECT_EQ(log->cancelled, 1);
}

TEST(CompletionQueue, CancelledWaitAllLeavesTheQueueClosable) {
  auto log = std::make_shared<Log>();
  bool wait_cancelled = false;
  bool closed = false;
  asio::cancellation_signal cancel;
  aio::run_blocking([&]() -> awaitable<void> {
    auto ex = co_await aio::current_executor();
    auto waiter = [&]() -> awaitable<void> {
      aio::CompletionQueue<int> queue(co_await aio::current_executor());
      queue.spawn(after(std::chrono::hours(1), 1, log));
      queue.spawn(after(std::chrono::hours(1), 2, log));
      try {
        co_await queue.wait_all();
      } catch (...) {
        wait_cancelled = aio::is_cancellation(std::current_exception());
      }
      co_await aio::clear_cancellation();
      co_await queue.aclose();
      closed = queue.remaining() == 0;
    };
    asio::co_spawn(ex, waiter(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    co_await aio::sleep(5ms);
    cancel.emit(asio::cancellation_type::terminal);
    co_await aio::sleep(20ms);
  });
  EXPECT_TRUE(wait_cancelled);
  EXPECT_TRUE(closed);
  EXPECT_EQ(log->cancelled, 2);
}

// A task spawned from its loop runs until it first waits before `spawn`
// returns, and one that ends there is reported like any other, in the order
// of spawning; spawned from outside its loop, it waits for the loop.
TEST(CompletionQueue, TasksStartWhenSpawnedOnTheirLoopAndWaitForItFromElsewhere) {
  std::vector<int> started;
  auto at_once = [&](int value, bool fail) -> awaitable<int> {
    started.push_back(value);
    if (fail) throw std::runtime_error("failed at once");
    co_return value;
  };
  std::vector<std::string> taken;
  aio::run_blocking([&]() -> awaitable<void> {
    aio::CompletionQueue<int> queue(co_await aio::current_executor());
    for (int i = 0; i < 3; ++i) {
      queue.spawn(at_once(i, i == 1));
      EXPECT_EQ(started.size(), static_cast<std::size_t>(i + 1));
    }
    taken = co_await aio::testing::take_outcomes(queue);
  });
  EXPECT_EQ(taken, (std::vector<std::string>{"0:0", "failed at once", "2:2"}));

  started.clear();
  asio::io_context loop;
  int result = 0;
  {
    aio::CompletionQueue<int> queue(loop.get_executor());
    queue.spawn(at_once(7, false));
    EXPECT_TRUE(started.empty());
    asio::co_spawn(
        loop,
        [&]() -> awaitable<void> {
          auto next = co_await queue.next();
          result = next ? next->second : -1;
        },
        asio::detached);
    loop.run();
  }
  EXPECT_EQ(started, (std::vector<int>{7}));
  EXPECT_EQ(result, 7);
}
