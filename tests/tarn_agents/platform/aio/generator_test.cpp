#include "tarn_agents/platform/aio/ambient_executor.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"

#include "queue_outcomes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

using aio::awaitable;

namespace {

// A producer that records what it did, so tests can see when work happens.
struct Trace {
  std::vector<std::string> events;
  int cleanups = 0;
};

struct Cleanup {
  Trace* trace;
  ~Cleanup() { ++trace->cleanups; }
};

aio::AsyncGenerator<int> counting(std::shared_ptr<Trace> trace, int n, bool fail_at_end = false) {
  return aio::AsyncGenerator<int>([trace, n, fail_at_end](aio::Yield<int> yield) -> awaitable<void> {
    Cleanup guard{trace.get()};
    for (int i = 0; i < n; ++i) {
      trace->events.push_back("produce " + std::to_string(i));
      co_await aio::yield_now();
      co_await yield(i);
    }
    if (fail_at_end) throw std::runtime_error("producer failed");
  });
}

// Like `counting`, but the producer may also yield at once, without awaiting
// anything between items: a pull then resumes it directly.
aio::AsyncGenerator<int> paced(std::shared_ptr<Trace> trace, int n, bool awaits, bool fail_at_end = false) {
  return aio::AsyncGenerator<int>([trace, n, awaits, fail_at_end](aio::Yield<int> yield) -> awaitable<void> {
    Cleanup guard{trace.get()};
    for (int i = 0; n < 0 || i < n; ++i) {
      trace->events.push_back("produce " + std::to_string(i));
      if (awaits) co_await aio::yield_now();
      co_await yield(i);
    }
    if (fail_at_end) throw std::runtime_error("producer failed");
  });
}

// Coroutines take their inputs as parameters: a lambda's captures would die
// with the temporary lambda before the coroutine runs.
awaitable<int> delayed_value(int delay) {
  co_await aio::sleep(std::chrono::milliseconds(delay));
  if (delay == 200) throw std::runtime_error("two hundred");
  co_return delay;
}

awaitable<void> delayed_count(int* finished, int delay) {
  co_await aio::sleep(std::chrono::milliseconds(delay));
  ++*finished;
}

}  // namespace

TEST(AsyncGenerator, PullDrivenInOrderWithCleanupOnce) {
  auto trace = std::make_shared<Trace>();
  aio::run_blocking([&]() -> awaitable<void> {
    auto gen = counting(trace, 3);
    EXPECT_TRUE(trace->events.empty());  // nothing runs before the first pull
    auto first = co_await gen.next();
    EXPECT_EQ(first, 0);
    co_await aio::yield_now();
    co_await aio::yield_now();
    EXPECT_EQ(trace->events.size(), 1u);  // no run-ahead while the consumer is busy
    std::vector<int> rest;
    while (auto item = co_await gen.next()) rest.push_back(*item);
    EXPECT_EQ(rest, (std::vector<int>{1, 2}));
    EXPECT_FALSE(co_await gen.next());
  });
  EXPECT_EQ(trace->cleanups, 1);
}

TEST(AsyncGenerator, ProducerErrorReachesConsumerAtNextPull) {
  auto trace = std::make_shared<Trace>();
  aio::run_blocking([&]() -> awaitable<void> {
    auto gen = counting(trace, 1, true);
    EXPECT_EQ(co_await gen.next(), 0);
    EXPECT_THROW(co_await gen.next(), std::runtime_error);
    EXPECT_FALSE(co_await gen.next());
  });
  EXPECT_EQ(trace->cleanups, 1);
}

TEST(AsyncGenerator, CloseEarlyRunsCleanupOnce) {
  auto trace = std::make_shared<Trace>();
  aio::run_blocking([&]() -> awaitable<void> {
    auto gen = counting(trace, 10);
    EXPECT_EQ(co_await gen.next(), 0);
    co_await gen.aclose();
    EXPECT_EQ(trace->cleanups, 1);
    EXPECT_FALSE(co_await gen.next());
    co_await gen.aclose();
  });
  EXPECT_EQ(trace->cleanups, 1);
  EXPECT_EQ(trace->events.size(), 1u);
}

TEST(AsyncGenerator, AbandonedWhileSuspendedRunsCleanupOnce) {
  auto trace = std::make_shared<Trace>();
  aio::run_blocking([&]() -> awaitable<void> {
    {
      auto gen = counting(trace, 10);
      EXPECT_EQ(co_await gen.next(), 0);
    }
    co_await aio::yield_now();
    co_await aio::yield_now();
    EXPECT_EQ(trace->cleanups, 1);
  });
  EXPECT_EQ(trace->cleanups, 1);
}

TEST(AsyncGenerator, UnstartedGeneratorRunsNothing) {
  auto trace = std::make_shared<Trace>();
  aio::run_blocking([&]() -> awaitable<void> {
    auto gen = counting(trace, 3);
    co_await gen.aclose();
  });
  EXPECT_EQ(trace->cleanups, 0);
  EXPECT_TRUE(trace->events.empty());
}

TEST(AsyncGenerator, AbandonedWhileProducerAwaitsIsCancelled) {
  auto trace = std::make_shared<Trace>();
  boost::asio::io_context ctx;
  auto gen = std::make_unique<aio::AsyncGenerator<int>>(
      [trace](aio::Yield<int> yield) -> awaitable<void> {
        Cleanup guard{trace.get()};
        co_await yield(1);
        co_await aio::sleep(std::chrono::hours(1));  // must be cancelled
        co_await yield(2);
      });
  boost::asio::co_spawn(ctx, [&]() -> awaitable<void> {
    EXPECT_EQ(co_await gen->next(), 1);
    // the consumer pulls again and is then abandoned while the producer sleeps
    auto ex = co_await aio::current_executor();
    boost::asio::co_spawn(ex, gen->next(), boost::asio::detached);
    co_await aio::yield_now();
    gen.reset();
  }, boost::asio::detached);
  ctx.run();  // returns only when nothing is left: the sleeping producer was cancelled
  EXPECT_EQ(trace->cleanups, 1);
}

// More items than a run of direct pulls, so that both ways of resuming the
// producer take turns.
TEST(AsyncGenerator, ProducersThatYieldAtOnceOrAwaitBehaveAlike) {
  constexpr int ITEMS = 150;
  for (bool awaits : {true, false}) {
    SCOPED_TRACE(awaits ? "awaits between items" : "yields at once");
    auto trace = std::make_shared<Trace>();
    std::vector<int> seen;
    std::string error;
    aio::run_blocking([&]() -> awaitable<void> {
      auto gen = paced(trace, ITEMS, awaits, true);
      try {
        while (auto item = co_await gen.next()) {
          seen.push_back(*item);
          // No run-ahead: the producer made exactly the items taken so far.
          EXPECT_EQ(trace->events.size(), seen.size());
        }
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      EXPECT_FALSE(co_await gen.next());
    });
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(ITEMS));
    for (int i = 0; i < static_cast<int>(seen.size()); ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(error, "producer failed");
    EXPECT_EQ(trace->cleanups, 1);

    for (bool close : {true, false}) {
      SCOPED_TRACE(close ? "closed" : "dropped");
      auto stopped = std::make_shared<Trace>();
      aio::run_blocking([&]() -> awaitable<void> {
        {
          auto gen = paced(stopped, -1, awaits);
          for (int i = 0; i < ITEMS; ++i) EXPECT_EQ(co_await gen.next(), i);
          if (close) {
            co_await gen.aclose();
            EXPECT_EQ(stopped->cleanups, 1);
            EXPECT_FALSE(co_await gen.next());
          }
        }
        co_await aio::yield_now();
        co_await aio::yield_now();
        EXPECT_EQ(stopped->cleanups, 1);
      });
      EXPECT_EQ(stopped->events.size(), static_cast<std::size_t>(ITEMS));
    }
  }
}

// try_next takes what the producer gives without waiting: a reader that
// gathers with it sees the producer's bursts as they were made, every item
// once and in order, and the producer's end or failure at its next pull.
TEST(AsyncGenerator, TryNextTakesWhatIsReadyAndLeavesAWaitingProducerToTheNextPull) {
  const std::vector<int> bursts{3, 1, 2, 1};
  for (bool fail_at_end : {false, true}) {
    SCOPED_TRACE(fail_at_end ? "fails at the end" : "ends");
    auto trace = std::make_shared<Trace>();
    std::vector<std::vector<int>> groups;
    std::string error;
    aio::run_blocking([&]() -> awaitable<void> {
      auto gen = aio::AsyncGenerator<int>([&, trace](aio::Yield<int> yield) -> awaitable<void> {
        Cleanup guard{trace.get()};
        int n = 0;
        for (int burst : bursts) {
          co_await aio::sleep(std::chrono::milliseconds(1));
          for (int i = 0; i < burst; ++i) co_await yield(n++);
        }
        if (fail_at_end) throw std::runtime_error("producer failed");
      });
      EXPECT_FALSE(gen.try_next());  // not started: nothing runs
      EXPECT_EQ(trace->cleanups, 0);
      EXPECT_FALSE(gen.finished());
      try {
        while (auto item = co_await gen.next()) {
          groups.push_back({*item});
          while (auto more = gen.try_next()) groups.back().push_back(*more);
        }
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      EXPECT_TRUE(gen.finished());
      EXPECT_FALSE(gen.try_next());
      EXPECT_FALSE(co_await gen.next());
    });
    EXPECT_EQ(groups, (std::vector<std::vector<int>>{{0, 1, 2}, {3}, {4, 5}, {6}}));
    EXPECT_EQ(error, fail_at_end ? "producer failed" : "");
    EXPECT_EQ(trace->cleanups, 1);
  }
}

// The reader on a strand of a loop run by several threads (pulls resume the
// producer in place) or on a strand of a thread pool (pulls post it): every
// item arrives in order, none is made ahead, the clean-up runs once.
TEST(AsyncGenerator, ReadersOnStrandsOfLoopsAndPoolsTakeEveryItem) {
  constexpr int ITEMS = 200;
  auto read_all = [](std::shared_ptr<Trace> trace) -> awaitable<std::vector<int>> {
    auto gen = paced(trace, ITEMS, false);
    std::vector<int> seen;
    while (auto item = co_await gen.next()) {
      seen.push_back(*item);
      EXPECT_EQ(trace->events.size(), seen.size());
    }
    co_return seen;
  };
  std::vector<int> expected(ITEMS);
  for (int i = 0; i < ITEMS; ++i) expected[i] = i;

  auto on_loop = std::make_shared<Trace>();
  boost::asio::io_context loop;
  auto from_loop = boost::asio::co_spawn(boost::asio::make_strand(loop), read_all(on_loop), boost::asio::use_future);
  std::thread second([&loop] { loop.run(); });
  loop.run();
  second.join();
  EXPECT_EQ(from_loop.get(), expected);
  EXPECT_EQ(on_loop->cleanups, 1);

  auto on_pool = std::make_shared<Trace>();
  boost::asio::thread_pool pool(2);
  auto from_pool = boost::asio::co_spawn(boost::asio::make_strand(pool), read_all(on_pool), boost::asio::use_future);
  EXPECT_EQ(from_pool.get(), expected);
  pool.join();
  EXPECT_EQ(on_pool->cleanups, 1);
}

// A reader whose executor sets a thread ambient value (as a served request's
// does) over a loop: pulls still resume the producer in place, so try_next
// takes what it gives at once, and the producer runs with the value.
awaitable<std::vector<int>> take_what_is_ready(std::shared_ptr<std::vector<bool>> saw_value, aio::Ambient value) {
  auto gen = aio::AsyncGenerator<int>([saw_value, value](aio::Yield<int> yield) -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      saw_value->push_back(aio::thread_ambient() == value);
      co_await yield(i);
    }
  });
  std::vector<int> taken;
  if (auto first = co_await gen.next()) taken.push_back(*first);
  while (auto more = gen.try_next()) taken.push_back(*more);
  co_return taken;
}

TEST(AsyncGenerator, AReaderOnAnAmbientExecutorPullsInPlace) {
  boost::asio::io_context loop;
  aio::Ambient value = std::make_shared<int>(1);
  auto saw_value = std::make_shared<std::vector<bool>>();
  auto taken = boost::asio::co_spawn(aio::with_ambient(loop.get_executor(), value),
                                     take_what_is_ready(saw_value, value), boost::asio::use_future);
  loop.run();
  EXPECT_EQ(taken.get(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(*saw_value, (std::vector<bool>{true, true, true}));
}

// A pull resumes a producer that yields at once without a turn of the loop;
// still, a reader that does nothing but pull lets the loop's other work run.
TEST(AsyncGenerator, AReaderThatOnlyPullsLetsOtherWorkRun) {
  auto trace = std::make_shared<Trace>();
  bool ran = false;
  int pulls = 0;
  aio::run_blocking([&]() -> awaitable<void> {
    auto gen = paced(trace, -1, false);
    co_await gen.next();
    boost::asio::post(co_await aio::current_executor(), [&ran] { ran = true; });
    while (!ran && pulls < 10000) {
      co_await gen.next();
      ++pulls;
    }
    co_await gen.aclose();
  });
  EXPECT_TRUE(ran);
  EXPECT_LT(pulls, 1000);
  EXPECT_EQ(trace->cleanups, 1);
}

// A loop stopped and destroyed while the reader waits on something else and
// the producer is parked in `yield`: both coroutines are destroyed with it.
TEST(AsyncGenerator, LoopDestroyedWithAParkedProducerFreesIt) {
  auto trace = std::make_shared<Trace>();
  bool took = false;
  {
    boost::asio::io_context ctx;
    boost::asio::co_spawn(
        ctx,
        [trace, &took]() -> awaitable<void> {
          auto gen = paced(trace, 10, false);
          took = (co_await gen.next()) == 0;
          co_await aio::sleep(std::chrono::hours(1));
        },
        boost::asio::detached);
    ctx.run_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(took);
  EXPECT_EQ(trace->cleanups, 1);
}

// A producer that lends a source while it waits for `turns` turns of the
// loop, then yields "last"; `pending` is what the source gives.
aio::AsyncGenerator<std::string> lending(std::shared_ptr<std::vector<std::string>> pending, int turns) {
  return aio::AsyncGenerator<std::string>([pending, turns](aio::Yield<std::string> yield) -> awaitable<void> {
    co_await yield("first");
    yield.lend([pending]() -> std::optional<std::string> {
      if (pending->empty()) return std::nullopt;
      std::string out = pending->front();
      pending->erase(pending->begin());
      return out;
    });
    for (int i = 0; i < turns; ++i) {
      if (i == 2) {
        pending->push_back("written while waiting");
        yield.notify();  // the pull waiting since the start of the wait
      }
      co_await aio::yield_now();
    }
    yield.reclaim();
    pending->push_back("left after the wait");  // taken by no pull now
    co_await yield("last");
  });
}

TEST(AsyncGenerator, PullsTakeFromALentSourceWhileTheProducerWaits) {
  auto pending = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"lent 1", "lent 2"});
  std::vector<std::string> seen;
  aio::run_blocking([&]() -> awaitable<void> {
    auto gen = lending(pending, 5);
    while (auto item = co_await gen.next()) seen.push_back(*item);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "lent 1", "lent 2", "written while waiting", "last"}));
  EXPECT_EQ(*pending, (std::vector<std::string>{"left after the wait"}));
}

TEST(CompletionQueue, ResultsArriveInCompletionOrder) {
  aio::run_blocking([&]() -> awaitable<void> {
    aio::CompletionQueue<int> queue(co_await aio::current_executor());
    // Far enough apart that the order holds on a loaded machine, where
    // starting the next task may take milliseconds.
    for (int delay : {300, 100, 200}) {
      queue.spawn(delayed_value(delay));
    }
    std::vector<std::string> order = co_await aio::testing::take_outcomes(queue);
    EXPECT_EQ(order, (std::vector<std::string>{"1:100", "two hundred", "0:300"}));
  });
}

TEST(CompletionQueue, CloseCancelsTheRest) {
  int finished = 0;
  aio::run_blocking([&]() -> awaitable<void> {
    aio::CompletionQueue<void> queue(co_await aio::current_executor());
    for (int i = 0; i < 3; ++i) {
      queue.spawn(delayed_count(&finished, i == 0 ? 1 : 100000));
    }
    auto first = co_await queue.next();
    EXPECT_TRUE(first);
    co_await queue.aclose();
  });
  EXPECT_EQ(finished, 1);
}

TEST(RunBlocking, MarksTheLoopAndMovesNestedCallsToAWorker) {
  EXPECT_FALSE(aio::in_library_loop());
  int value = aio::run_blocking([]() -> awaitable<int> {
    EXPECT_TRUE(aio::in_library_loop());
    int nested = aio::run_blocking_anywhere([]() -> awaitable<int> { co_return 41; });
    co_return nested + 1;
  });
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(aio::in_library_loop());
  EXPECT_THROW(aio::run_blocking([]() -> awaitable<void> {
                 throw std::invalid_argument("bad");
                 co_return;
               }),
               std::invalid_argument);
}

// The ticker runs on the caller's loop while a worker thread reads the count.
awaitable<void> tick(std::atomic<int>* ticks) {
  for (;;) {
    co_await aio::sleep(std::chrono::milliseconds(1));
    ++*ticks;
  }
}

TEST(RunBlocking, NestedBlockingCallKeepsTheCallersLoopServing) {
  std::atomic<int> ticks{0};
  boost::asio::cancellation_signal stop;  // outlives the loop and the ticker
  aio::run_blocking([&]() -> awaitable<void> {
    auto ex = co_await aio::current_executor();
    boost::asio::co_spawn(ex, tick(&ticks), boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::detached));
    // The worker finishes only after the caller's loop has served the ticker.
    int seen = aio::run_blocking_anywhere([&ticks]() -> awaitable<int> {
      while (ticks < 3) co_await aio::sleep(std::chrono::milliseconds(1));
      co_return ticks.load();
    });
    EXPECT_GE(seen, 3);
    stop.emit(boost::asio::cancellation_type::terminal);
  });
}

TEST(RunBlocking, LoopStoppedBeforeTheCoroutineFinishedIsAnError) {
  bool void_stopped = false;
  try {
    aio::run_blocking([]() -> awaitable<void> {
      aio::current_loop()->stop();
      co_await aio::sleep(std::chrono::hours(1));
    });
  } catch (const common::RuntimeError& e) {
    void_stopped = std::string(e.what()).find("stopped") != std::string::npos;
  }
  EXPECT_TRUE(void_stopped);
  EXPECT_THROW(aio::run_blocking([]() -> awaitable<std::string> {
                 aio::current_loop()->stop();
                 co_await aio::sleep(std::chrono::hours(1));
                 co_return std::string("never");
               }),
               common::RuntimeError);
  EXPECT_FALSE(aio::in_library_loop());
}

// The caller's loop stops (a server stopping) while a nested blocking call
// runs on a worker: the worker's loop is stopped too, so the call ends at
// once with the "stopped" error instead of holding the caller until the
// worker's coroutine would have finished.
TEST(RunBlocking, NestedBlockingCallEndsWhenTheCallersLoopStops) {
  std::string error;
  auto waited = std::chrono::steady_clock::duration::max();
  aio::run_blocking([&]() -> awaitable<void> {
    auto* loop = aio::current_loop();
    boost::asio::steady_timer stopper(co_await aio::current_executor(), std::chrono::milliseconds(50));
    stopper.async_wait([loop](boost::system::error_code) { loop->stop(); });
    auto start = std::chrono::steady_clock::now();
    try {
      aio::run_blocking_anywhere([]() -> awaitable<void> { co_await aio::sleep(std::chrono::seconds(10)); });
    } catch (const common::RuntimeError& e) {
      error = e.what();
    }
    waited = std::chrono::steady_clock::now() - start;
  });
  EXPECT_NE(error.find("event loop stopped"), std::string::npos) << error;
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(aio::in_library_loop());
}

TEST(Offload, RunsOnThePoolAndReturnsToTheLoop) {
  aio::run_blocking([]() -> awaitable<void> {
    auto loop_thread = std::this_thread::get_id();
    auto pool_thread = co_await aio::offload([] { return std::this_thread::get_id(); });
    EXPECT_NE(pool_thread, loop_thread);
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
    EXPECT_THROW(co_await aio::offload([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // A callable with non-trivial captures is moved to the pool and destroyed once.
    std::function<std::string()> make_text = [text = std::string(64, 'x')] { return text; };
    EXPECT_EQ(co_await aio::offload(make_text), std::string(64, 'x'));
    // Work that leaves per-thread library state on a pool thread (random
    // bytes for an id) is freed when the pool ends: no leak at exit.
    EXPECT_EQ((co_await aio::offload([] { return common::uuid4(); })).size(), 36u);
  });
}
