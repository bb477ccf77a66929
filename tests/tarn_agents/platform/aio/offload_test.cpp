// Blocking work handed to the pool (aio::offload): its result or failure
// comes back on the caller's own executor, with the caller's ambient value
// seen by the work; and work that outlives its caller's loop (a plain
// io_context, a strand of one) stopped and destroyed first ends on its pool
// thread with its result dropped: the caller's coroutine was destroyed with
// its loop, and nothing completes into the freed loop.

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"

#include "counted.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;

using aio::awaitable;
namespace asio = boost::asio;

namespace offload_test {

using namespace std::chrono_literals;

// Polls `done` for up to five seconds: a bound on a wait, not a deadline.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

using tarn_agents::aio::testing::Counted;

// What the blocking work and its caller report, shared by both.
struct Trace {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> resumed{false};                // the caller went on after the await
  std::atomic<bool> frame_destroyed{false};        // the caller's coroutine frame is gone
  std::atomic<std::thread::id> frame_destroyed_on{};
  std::shared_ptr<std::atomic<int>> results = std::make_shared<std::atomic<int>>(0);  // live results
};

// Lives in the caller's coroutine frame; says on which thread it was
// destroyed.
struct FrameWitness {
  Trace* trace;
  ~FrameWitness() {
    trace->frame_destroyed_on.store(std::this_thread::get_id());
    trace->frame_destroyed.store(true);
  }
};

// The lambdas are named: g++ 12 destroys a temporary with captures twice
// when it is an argument inside a co_await expression.
awaitable<void> await_held_work(std::shared_ptr<Trace> trace) {
  FrameWitness witness{trace.get()};
  auto work = [trace] {
    trace->started.store(true);
    trace->released.wait();
    Counted result(trace->results);
    trace->returned.store(true);
    return result;
  };
  [[maybe_unused]] Counted result = co_await aio::offload(std::move(work));
  trace->resumed.store(true);
}

enum class Executor { PLAIN, STRAND, STRAND_MADE_AFTER_AN_OFFLOAD };

// The caller's loop is stopped and destroyed while its blocking call runs;
// then the call ends.
void loop_destroyed_before_the_work_ends(Executor kind) {
  auto trace = std::make_shared<Trace>();
  auto loop = std::make_unique<asio::io_context>();
  if (kind == Executor::STRAND_MADE_AFTER_AN_OFFLOAD) {
    // A first offload makes the loop's registry of waiting callers before
    // any strand exists on the loop.
    auto quick = [] { return 1; };
    std::promise<int> answer;
    asio::co_spawn(*loop, aio::offload(std::move(quick)),
                   [&](std::exception_ptr, int value) { answer.set_value(value); });
    loop->run();
    loop->restart();
    ASSERT_EQ(answer.get_future().get(), 1);
  }
  if (kind == Executor::PLAIN) {
    asio::co_spawn(*loop, await_held_work(trace), asio::detached);
  } else {
    asio::co_spawn(asio::make_strand(*loop), await_held_work(trace), asio::detached);
  }
  std::thread runner([&] { loop->run(); });
  ASSERT_TRUE(eventually([&] { return trace->started.load(); }));
  loop->stop();
  runner.join();
  EXPECT_FALSE(trace->frame_destroyed.load());
  loop.reset();
  // The waiting caller was destroyed with its loop, on the destroying thread.
  EXPECT_TRUE(trace->frame_destroyed.load());
  EXPECT_EQ(trace->frame_destroyed_on.load(), std::this_thread::get_id());
  trace->release.set_value();
  EXPECT_TRUE(eventually([&] { return trace->returned.load() && trace->results->load() == 0; }));
  EXPECT_FALSE(trace->resumed.load());
  // The pool still serves other callers.
  EXPECT_EQ(aio::run_blocking([]() -> awaitable<int> {
              auto seven = [] { return 7; };
              co_return co_await aio::offload(std::move(seven));
            }),
            7);
}

awaitable<std::thread::id> thread_after_offload() {
  auto nothing = [] {};
  co_await aio::offload(std::move(nothing));
  co_return std::this_thread::get_id();
}

awaitable<bool> strand_runs_after_offload(asio::strand<asio::io_context::executor_type> strand) {
  auto nothing = [] { std::this_thread::sleep_for(1ms); };
  co_await aio::offload(std::move(nothing));
  co_return strand.running_in_this_thread();
}


TEST(Offload, DeliversTheResultOnTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id worked_on;
  auto answer = aio::run_blocking([&]() -> awaitable<std::string> {
    auto work = [&] {
      worked_on = std::this_thread::get_id();
      return std::string(40, 'x');
    };
    auto text = co_await aio::offload(std::move(work));
    EXPECT_EQ(std::this_thread::get_id(), caller);
    co_return text;
  });
  EXPECT_EQ(answer, std::string(40, 'x'));
  EXPECT_NE(worked_on, caller);
  EXPECT_EQ(aio::run_blocking([] { return thread_after_offload(); }), caller);
}

TEST(Offload, DeliversTheFailureOfTheWork) {
  EXPECT_THROW(aio::run_blocking([]() -> awaitable<void> {
                 auto work = [] { throw std::invalid_argument("bad input"); };
                 co_await aio::offload(std::move(work));
               }),
               std::invalid_argument);
  EXPECT_THROW(aio::run_blocking([]() -> awaitable<int> {
                 auto work = []() -> int { throw std::out_of_range("far"); };
                 co_return co_await aio::offload(std::move(work));
               }),
               std::out_of_range);
}

// A result that cannot be made empty or default-constructed is delivered.
TEST(Offload, DeliversAResultWithoutDefault) {
  struct OnlyMovable {
    explicit OnlyMovable(int v) : value(std::make_unique<int>(v)) {}
    std::unique_ptr<int> value;
  };
  auto result = aio::run_blocking([]() -> awaitable<int> {
    auto work = [] { return OnlyMovable(5); };
    OnlyMovable got = co_await aio::offload(std::move(work));
    co_return *got.value;
  });
  EXPECT_EQ(result, 5);
}

TEST(Offload, TheWorkSeesTheCallersAmbientValue) {
  auto value = std::make_shared<int>(3);
  aio::Ambient seen;
  aio::run_blocking([&]() -> awaitable<void> {
    aio::AmbientScope scope(value);
    auto work = [&] { seen = aio::thread_ambient(); };
    co_await aio::offload(std::move(work));
  });
  EXPECT_EQ(seen.get(), value.get());
}

TEST(Offload, ResumesOnTheCallersStrand) {
  asio::io_context loop;
  auto strand = asio::make_strand(loop);
  std::optional<bool> on_strand;
  asio::co_spawn(strand, strand_runs_after_offload(strand), [&](std::exception_ptr e, bool value) {
    ASSERT_FALSE(e);
    on_strand = value;
  });
  // Nothing else holds the loop: the pending call keeps it running.
  loop.run();
  ASSERT_TRUE(on_strand.has_value());
  EXPECT_TRUE(*on_strand);
}

// A cancelled caller still waits for the work, then sees its cancellation,
// whatever the work ended with.
TEST(Offload, ACancelledCallerSeesItsCancellationOnceTheWorkEnded) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "work fails" : "work returns");
    auto trace = std::make_shared<Trace>();
    std::exception_ptr outcome;
    bool ended = false;
    asio::cancellation_signal cancel;
    aio::run_blocking([&]() -> awaitable<void> {
      auto ex = co_await aio::current_executor();
      auto caller = [](std::shared_ptr<Trace> t, bool fail) -> awaitable<int> {
        auto work = [t, fail] {
          t->started.store(true);
          t->released.wait();
          t->returned.store(true);
          if (fail) throw std::runtime_error("work failed");
          return 1;
        };
        co_return co_await aio::offload(std::move(work));
      };
      auto on_end = [&](std::exception_ptr e, int) {
        outcome = e;
        ended = true;
      };
      asio::co_spawn(ex, caller(trace, fails), asio::bind_cancellation_slot(cancel.slot(), on_end));
      for (int i = 0; i < 5000 && !trace->started.load(); ++i) co_await aio::sleep(1ms);
      cancel.emit(asio::cancellation_type::terminal);
      co_await aio::sleep(5ms);
      EXPECT_FALSE(ended);
      trace->release.set_value();
      for (int i = 0; i < 5000 && !ended; ++i) co_await aio::sleep(1ms);
    });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(trace->returned.load());
    EXPECT_TRUE(aio::is_cancellation(outcome));
  }
}

TEST(Offload, EndsOnItsPoolThreadWhenItsLoopWasDestroyed) { loop_destroyed_before_the_work_ends(Executor::PLAIN); }

TEST(Offload, EndsOnItsPoolThreadWhenItsStrandsLoopWasDestroyed) {
  loop_destroyed_before_the_work_ends(Executor::STRAND);
}

TEST(Offload, EndsOnItsPoolThreadWhenTheLoopOfAStrandMadeLaterWasDestroyed) {
  loop_destroyed_before_the_work_ends(Executor::STRAND_MADE_AFTER_AN_OFFLOAD);
}


awaitable<void> await_short_work(std::shared_ptr<std::atomic<int>> started, std::shared_ptr<std::atomic<int>> resumed,
                                 std::shared_ptr<std::atomic<int>> destroyed, std::chrono::microseconds takes) {
  struct Count {
    std::shared_ptr<std::atomic<int>> destroyed;
    ~Count() { ++*destroyed; }
  } count{destroyed};
  ++*started;
  auto work = [takes] {
    std::this_thread::sleep_for(takes);
    return std::string(32, 'r');
  };
  [[maybe_unused]] auto result = co_await aio::offload(std::move(work));
  ++*resumed;
}

// Loops destroyed while their calls end, at every moment around the end:
// each caller either went on with its result or was destroyed with its loop,
// never both, never neither.
TEST(Offload, LoopsDestroyedAsTheirWorkEnds) {
  std::mt19937 random(12345);
  constexpr int ROUNDS = 200;
  constexpr int CALLERS = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    auto started = std::make_shared<std::atomic<int>>(0);
    auto resumed = std::make_shared<std::atomic<int>>(0);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    {
      asio::io_context loop;
      auto strand = asio::make_strand(loop);
      const std::chrono::microseconds takes(random() % 400);
      for (int i = 0; i < CALLERS; ++i) {
        if (i % 2 == 0) {
          asio::co_spawn(loop, await_short_work(started, resumed, destroyed, takes), asio::detached);
        } else {
          asio::co_spawn(strand, await_short_work(started, resumed, destroyed, takes), asio::detached);
        }
      }
      std::thread runner([&] { loop.run(); });
      ASSERT_TRUE(eventually([&] { return started->load() == CALLERS; }));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
      loop.stop();
      runner.join();
    }
    EXPECT_EQ(destroyed->load(), CALLERS);
    EXPECT_LE(resumed->load(), CALLERS);
  }
}

}  // namespace offload_test
