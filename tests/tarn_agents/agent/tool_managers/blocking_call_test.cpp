// The blocking call's own thread carries its caller's ambient value (the
// telemetry span a delegated blocking run is a child of).

#include "tarn_agents/agent/tool_managers/detail/blocking_call.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarn_agents::testing
