// The blocking call's own thread carries its caller's ambient value (the
// telemetry span a delegated blocking run is a child of).

#include "tarn_agents/agent/tool_managers/detail/blocking_call.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tarn_agents::testing {
namespace {

TEST(BlockingCall, RunsOnAThreadOfItsOwnUnderTheCallersAmbientValue) {
  const aio::Ambient caller_value = std::make_shared<const int>(7);
  aio::AmbientScope scope(caller_value);
  const std::thread::id caller_thread = std::this_thread::get_id();
  struct Seen {
    aio::Ambient ambient;
    std::thread::id thread;
  };
  const Seen seen = aio::run_blocking([] {
    return run_blocking_call([] { return Seen{aio::thread_ambient(), std::this_thread::get_id()}; });
  });
  EXPECT_EQ(seen.ambient, caller_value);
  EXPECT_NE(seen.thread, caller_thread);
}

TEST(BlockingCall, ItsExceptionReachesTheCaller) {
  EXPECT_THROW(aio::run_blocking([] { return run_blocking_call([]() -> int { throw std::runtime_error("no"); }); }),
               std::runtime_error);
}

// exit() called in the blocking call (a sub-agent's tool ending the
// program) destroys the blocking pool on the call's own thread, which a pool
// thread waits for: the pool must not wait for that thread in turn. The
// process ends with exit()'s status, with no sanitizer report.
TEST(BlockingCall, ExitInTheCallEndsTheProcessWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        aio::run_blocking([] {
          return run_blocking_call([]() -> int {
            std::exit(0);
          });
        });
        std::exit(1);  // not reached: the call exits
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

}  // namespace
}  // namespace tarn_agents::testing
