// Clean-up after a cancellation: a cancelled coroutine clears its state and
// then awaits the close of what it started, learning of a failed close
// without losing its own failure; a cancelled pull of a generator
// loses no item and lets the producer run no further than one item; a
// generator dropped as soon as its producer failed leaves nothing dangling; a
// caller cancelled while its blocking call runs on the pool gets its
// cancellation once the call has ended.

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include "counted.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;

using aio::awaitable;
namespace asio = boost::asio;

namespace {

// Counts the tasks that have started and not yet ended.
struct LiveCount {
  int value = 0;
};

struct LiveGuard {
  std::shared_ptr<LiveCount> live;
  explicit LiveGuard(std::shared_ptr<LiveCount> l) : live(std::move(l)) { ++live->value; }
  ~LiveGuard() { --live->value; }
};

awaitable<void> sleeping_task(std::shared_ptr<LiveCount> live) {
  LiveGuard guard(live);
  co_await aio::sleep(std::chrono::hours(1));
}

// What the cancelled coroutine saw.
struct CloseReport {
  bool next_cancelled = false;
  bool closed = false;
  int live_after_close = -1;
};

// Waits in the queue's next() until cancelled, then closes the queue.
awaitable<void> gather_then_close(std::shared_ptr<LiveCount> live, std::shared_ptr<CloseReport> report) {
  aio::CompletionQueue<void> queue(co_await aio::current_executor());
  for (int i = 0; i < 3; ++i) queue.spawn(sleeping_task(live));
  std::exception_ptr failure;
  try {
    co_await queue.next();
  } catch (...) {
    failure = std::current_exception();
  }
  report->next_cancelled = aio::is_cancellation(failure);
  co_await aio::clear_cancellation();
  co_await queue.aclose();
  report->closed = true;
  report->live_after_close = live->value;
  if (failure) std::rethrow_exception(failure);
}

awaitable<void> yield_times(int n) {
  for (int i = 0; i < n; ++i) co_await aio::yield_now();
}

}  // namespace

TEST(ClearCancellation, LetsACancelledCoroutineCloseItsQueue) {
  auto live = std::make_shared<LiveCount>();
  auto report = std::make_shared<CloseReport>();
  std::exception_ptr outcome;
  asio::cancellation_signal cancel;  // outlives the coroutine it cancels
  aio::run_blocking([&]() -> awaitable<void> {
    auto ex = co_await aio::current_executor();
    asio::co_spawn(ex, gather_then_close(live, report),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { outcome = e; }));
    co_await yield_times(3);
    EXPECT_EQ(live->value, 3);
    cancel.emit(asio::cancellation_type::terminal);
  });
  EXPECT_TRUE(report->next_cancelled);
  EXPECT_TRUE(report->closed);
  EXPECT_EQ(report->live_after_close, 0);  // every task had ended when aclose() returned
  EXPECT_TRUE(aio::is_cancellation(outcome));
  EXPECT_EQ(live->value, 0);
}

TEST(ClearCancellation, IsANoOpInACoroutineThatWasNotCancelled) {
  int value = aio::run_blocking([]() -> awaitable<int> {
    co_await aio::clear_cancellation();
    co_await aio::yield_now();
    co_return 7;
  });
  EXPECT_EQ(value, 7);
}

namespace {

// A producer of `count` items that waits at `gate` before its first one and
// records each item as it makes it.
struct GatedProducer {
  using Gate = asio::experimental::channel<void(boost::system::error_code)>;
  std::shared_ptr<Gate> gate;
  std::shared_ptr<std::vector<int>> made = std::make_shared<std::vector<int>>();

  aio::AsyncGenerator<int> start(int count) const {
    auto g = gate;
    auto m = made;
    return aio::AsyncGenerator<int>([g, m, count](aio::Yield<int> yield) -> awaitable<void> {
      co_await g->async_receive(aio::use_awaitable);
      for (int i = 0; i < count; ++i) {
        m->push_back(i);
        co_await yield(i);
      }
    });
  }
};

awaitable<void> pull(aio::AsyncGenerator<int>* gen) { co_await gen->next(); }

}  // namespace

// A pull cancelled while the producer works on its item; the producer goes on
// and delivers it either before the next pull or while the next pull waits.
TEST(AsyncGenerator, CancelledPullLosesNoItemAndDoesNotRunAhead) {
  for (bool delivered_before_next_pull : {true, false}) {
    SCOPED_TRACE(delivered_before_next_pull ? "delivered before the next pull" : "delivered during the next pull");
    std::vector<int> taken;
    std::exception_ptr cancelled_pull;
    asio::cancellation_signal cancel;  // outlives the pull it cancels
    aio::run_blocking([&]() -> awaitable<void> {
      auto ex = co_await aio::current_executor();
      GatedProducer producer;  // its gate ends with the loop's coroutines
      producer.gate = std::make_shared<GatedProducer::Gate>(ex, 1);
      auto gen = producer.start(4);
      asio::co_spawn(ex, pull(&gen),
                     asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { cancelled_pull = e; }));
      co_await yield_times(3);
      cancel.emit(asio::cancellation_type::terminal);
      co_await yield_times(3);
      EXPECT_TRUE(aio::is_cancellation(cancelled_pull));
      EXPECT_TRUE(producer.made->empty());
      if (delivered_before_next_pull) {
        producer.gate->try_send(boost::system::error_code{});
        co_await yield_times(5);  // item 0 now waits in the generator
      } else {
        auto gate = producer.gate;
        asio::post(ex, [gate] { gate->try_send(boost::system::error_code{}); });
      }
      auto first = co_await gen.next();
      EXPECT_EQ(first, 0);
      co_await yield_times(5);
      EXPECT_EQ(*producer.made, (std::vector<int>{0}));  // the producer waits for the next pull
      if (first) taken.push_back(*first);
      while (auto item = co_await gen.next()) taken.push_back(*item);
    });
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3}));
  }
}

// After a cancelled pull the generator still closes: with its undelivered
// item waiting, and with its producer still at work.
TEST(AsyncGenerator, ClosesAfterACancelledPull) {
  for (bool item_waiting : {true, false}) {
    SCOPED_TRACE(item_waiting ? "item waiting" : "producer at work");
    auto live = std::make_shared<LiveCount>();
    bool closed = false;
    asio::cancellation_signal cancel;  // outlives the pull it cancels
    aio::run_blocking([&]() -> awaitable<void> {
      auto ex = co_await aio::current_executor();
      GatedProducer producer;
      producer.gate = std::make_shared<GatedProducer::Gate>(ex, 1);
      auto body = [gate = producer.gate, live](aio::Yield<int> yield) -> awaitable<void> {
        LiveGuard guard(live);
        co_await gate->async_receive(aio::use_awaitable);
        co_await yield(1);
        co_await yield(2);
      };
      aio::AsyncGenerator<int> gen(body);
      asio::co_spawn(ex, pull(&gen), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
      co_await yield_times(3);
      cancel.emit(asio::cancellation_type::terminal);
      if (item_waiting) producer.gate->try_send(boost::system::error_code{});
      co_await yield_times(5);
      EXPECT_EQ(live->value, 1);
      co_await gen.aclose();
      EXPECT_EQ(live->value, 0);
      EXPECT_TRUE(gen.finished());
      EXPECT_FALSE(co_await gen.next());
      closed = true;
    });
    EXPECT_TRUE(closed);
  }
}

namespace {

aio::AsyncGenerator<int> failing_at_once() {
  return aio::AsyncGenerator<int>([](aio::Yield<int>) -> awaitable<void> {
    throw std::runtime_error("bad option");
    co_return;
  });
}

// Reads a generator that fails at once and drops it while unwinding.
aio::AsyncGenerator<int> relaying_failure() {
  return aio::AsyncGenerator<int>([](aio::Yield<int> yield) -> awaitable<void> {
    bool failed = false;
    try {
      auto inner = failing_at_once();
      while (auto item = co_await inner.next()) co_await yield(*item);
    } catch (const std::runtime_error&) {
      failed = true;
    }
    if (failed) co_await yield(-1);
  });
}

}  // namespace

// The producer's coroutine ends after its generator was dropped: what it
// was bound to must still be there.
TEST(AsyncGenerator, InnerGeneratorDroppedRightAfterItsProducerFailed) {
  std::vector<int> items = aio::run_blocking([]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    auto outer = relaying_failure();
    while (auto item = co_await outer.next()) out.push_back(*item);
    co_return out;
  });
  EXPECT_EQ(items, (std::vector<int>{-1}));
}

namespace {

// Producers for the close of a reader that was cancelled: each sleeps until
// it is cancelled, then stops in its own way.
aio::AsyncGenerator<int> stops_after_a_moment(std::shared_ptr<LiveCount> live) {
  return aio::AsyncGenerator<int>([live](aio::Yield<int>) -> awaitable<void> {
    LiveGuard guard(live);
    std::exception_ptr failure;
    try {
      co_await aio::sleep(std::chrono::hours(1));
    } catch (...) {
      failure = std::current_exception();
    }
    co_await aio::clear_cancellation();
    co_await aio::sleep(std::chrono::milliseconds(5));
    if (failure) std::rethrow_exception(failure);
  });
}

aio::AsyncGenerator<int> fails_while_stopping(std::shared_ptr<LiveCount> live) {
  return aio::AsyncGenerator<int>([live](aio::Yield<int>) -> awaitable<void> {
    LiveGuard guard(live);
    try {
      co_await aio::sleep(std::chrono::hours(1));
    } catch (...) {
    }
    throw std::runtime_error("stop failed");
  });
}

// Its clean-up waits until it is cancelled once more.
aio::AsyncGenerator<int> slow_to_stop(std::shared_ptr<LiveCount> live) {
  return aio::AsyncGenerator<int>([live](aio::Yield<int>) -> awaitable<void> {
    LiveGuard guard(live);
    try {
      co_await aio::sleep(std::chrono::hours(1));
    } catch (...) {
    }
    co_await aio::clear_cancellation();
    co_await aio::sleep(std::chrono::hours(1));
  });
}

struct ReaderReport {
  bool read_cancelled = false;
  std::exception_ptr close_failure;  // what aclose_catching handed back
  std::exception_ptr close_thrown;   // what it threw
  int live_after_close = -1;
  bool ended = false;
};

// Reads `gen` until cancelled, then clears its cancellation and closes it.
awaitable<void> read_then_close(aio::AsyncGenerator<int>* gen, std::shared_ptr<LiveCount> live,
                                std::shared_ptr<ReaderReport> report) {
  std::exception_ptr failure;
  try {
    while (co_await gen->next()) {
    }
  } catch (...) {
    failure = std::current_exception();
  }
  report->read_cancelled = aio::is_cancellation(failure);
  co_await aio::clear_cancellation();
  try {
    report->close_failure = co_await aio::aclose_catching(*gen);
  } catch (...) {
    report->close_thrown = std::current_exception();
  }
  report->live_after_close = live->value;
  report->ended = true;
}

}  // namespace

TEST(AcloseCatching, ClosesForACancelledReaderAndHandsBackTheClosesOwnFailure) {
  struct Case {
    const char* name;
    aio::AsyncGenerator<int> (*producer)(std::shared_ptr<LiveCount>);
    bool cancel_the_close;
    const char* close_failure;  // null: none handed back
    bool close_cancelled;
    int live_after_close;
  };
  const Case cases[] = {
      {"clean-up awaited", stops_after_a_moment, false, nullptr, false, 0},
      {"failed close handed back", fails_while_stopping, false, "stop failed", false, 0},
      {"cancelled close thrown", slow_to_stop, true, nullptr, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = std::make_shared<LiveCount>();
    auto report = std::make_shared<ReaderReport>();
    asio::cancellation_signal cancel;  // outlives the reader it cancels
    aio::run_blocking([&]() -> awaitable<void> {
      auto ex = co_await aio::current_executor();
      aio::AsyncGenerator<int> gen = c.producer(live);
      asio::co_spawn(ex, read_then_close(&gen, live, report),
                     asio::bind_cancellation_slot(cancel.slot(), asio::detached));
      co_await yield_times(3);
      cancel.emit(asio::cancellation_type::terminal);
      if (c.cancel_the_close) {
        co_await yield_times(5);
        cancel.emit(asio::cancellation_type::terminal);
      }
      // A bound on the wait, not a deadline.
      for (int i = 0; i < 5000 && !report->ended; ++i) co_await aio::sleep(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(report->ended);
    EXPECT_TRUE(report->read_cancelled);
    if (c.close_failure) {
      ASSERT_TRUE(report->close_failure);
      EXPECT_EQ(tarn_agents::common::exception_message(report->close_failure), c.close_failure);
    } else {
      EXPECT_FALSE(report->close_failure);
    }
    EXPECT_EQ(static_cast<bool>(report->close_thrown), c.close_cancelled);
    EXPECT_EQ(aio::is_cancellation(report->close_thrown), c.close_cancelled);
    EXPECT_EQ(report->live_after_close, c.live_after_close);
    EXPECT_EQ(live->value, 0);  // a generator dropped mid-close still ends its producer
  }
}

namespace {

using tarn_agents::aio::testing::Counted;

// Blocking work that holds its pool thread until the test lets it go.
struct Hold {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
};

// The lambdas are named: g++ 12 destroys a temporary with captures twice
// when it is an argument inside a co_await expression.
awaitable<void> offload_held(std::shared_future<void> released, std::shared_ptr<std::atomic<bool>> started) {
  auto work = [released, started] {
    started->store(true);
    released.wait();
  };
  co_await aio::offload(std::move(work));
}

awaitable<void> offload_held_value(std::shared_future<void> released, std::shared_ptr<std::atomic<bool>> started,
                                   std::shared_ptr<std::atomic<int>> live) {
  auto work = [released, started, live] {
    started->store(true);
    released.wait();
    return Counted(live);
  };
  [[maybe_unused]] auto value = co_await aio::offload(std::move(work));
  ADD_FAILURE() << "a cancelled caller went on with the result";
}

}  // namespace

// The blocking call cannot be interrupted: it runs to its end, its result is
// dropped, and the caller sees its cancellation on its own loop. With the
// pool idle the work is running when the cancellation comes; with the pool
// busy it is still queued.
TEST(Offload, CancelledCallerGetsItsCancellationAndTheResultIsDropped) {
  struct Case {
    const char* name;
    bool returns_value;
    int busy;  // blocking calls that occupy the pool first
  };
  const Case cases[] = {
      {"no result, pool idle", false, 0},
      {"result, pool idle", true, 0},
      {"no result, pool busy", false, 64},
      {"result, pool busy", true, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = std::make_shared<std::atomic<int>>(0);
    Hold hold;
    std::exception_ptr outcome;
    bool ended = false;
    int busy_ended = 0;
    asio::cancellation_signal cancel;  // outlives the caller it cancels
    aio::run_blocking([&]() -> awaitable<void> {
      auto ex = co_await aio::current_executor();
      auto unused = std::make_shared<std::atomic<bool>>(false);
      for (int i = 0; i < c.busy; ++i)
        asio::co_spawn(ex, offload_held(hold.released, unused), [&](std::exception_ptr) { ++busy_ended; });
      auto caller = c.returns_value ? offload_held_value(hold.released, hold.started, live)
                                    : offload_held(hold.released, hold.started);
      asio::co_spawn(ex, std::move(caller), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       outcome = e;
                       ended = true;
                     }));
      // A bound on the wait, not a deadline.
      for (int i = 0; i < 5000 && c.busy == 0 && !hold.started->load(); ++i)
        co_await aio::sleep(std::chrono::milliseconds(1));
      co_await yield_times(3);
      cancel.emit(asio::cancellation_type::terminal);
      co_await aio::sleep(std::chrono::milliseconds(5));
      EXPECT_FALSE(ended);  // the caller waits for the blocking call
      hold.release.set_value();
      for (int i = 0; i < 5000 && !(ended && busy_ended == c.busy); ++i)
        co_await aio::sleep(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(hold.started->load());
    EXPECT_TRUE(aio::is_cancellation(outcome));
    EXPECT_EQ(busy_ended, c.busy);
    EXPECT_EQ(live->load(), 0);
  }
}

namespace {

struct OwnCancelled : aio::Cancelled {};

}  // namespace

// Whether a failure is a cancellation: the shared one a close raises is told
// by its address, every other one by its type.
TEST(IsCancellation, TellsCancellationsFromOtherFailures) {
  using boost::system::system_error;
  const struct {
    const char* name;
    std::exception_ptr error;
    bool cancellation;
  } cases[] = {
      {"none", nullptr, false},
      {"the shared Cancelled", aio::detail::shared_cancelled(), true},
      {"another Cancelled", std::make_exception_ptr(aio::Cancelled()), true},
      {"a subclass of Cancelled", std::make_exception_ptr(OwnCancelled()), true},
      {"operation aborted", std::make_exception_ptr(system_error(asio::error::operation_aborted)), true},
      {"channel cancelled",
       std::make_exception_ptr(system_error(asio::experimental::error::channel_cancelled)), true},
      {"another system error", std::make_exception_ptr(system_error(asio::error::connection_refused)), false},
      {"a runtime error", std::make_exception_ptr(std::runtime_error("operation cancelled")), false},
      {"not an exception class", std::make_exception_ptr(42), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aio::is_cancellation(c.error), c.cancellation);
  }
}

// Generators closed on several loops at once: each producer sees the
// cancellation in its `yield` as a Cancelled, its clean-up runs, and each
// close returns without an error.
TEST(IsCancellation, GeneratorsClosedOnSeveralThreadsAtOnce) {
  constexpr int THREADS = 4;
  constexpr int CLOSES = 200;
  std::atomic<int> seen{0};
  std::atomic<int> cleaned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      aio::run_blocking([&]() -> awaitable<void> {
        for (int i = 0; i < CLOSES; ++i) {
          aio::AsyncGenerator<int> gen([&](aio::Yield<int> yield) -> awaitable<void> {
            try {
              co_await yield(1);
              co_await yield(2);
            } catch (const aio::Cancelled&) {
              if (aio::is_cancellation(std::current_exception())) ++seen;
              ++cleaned;
              throw;
            }
          });
          auto first = co_await gen.next();
          EXPECT_EQ(first, 1);
          co_await gen.aclose();
        }
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.load(), THREADS * CLOSES);
  EXPECT_EQ(cleaned.load(), THREADS * CLOSES);
}
