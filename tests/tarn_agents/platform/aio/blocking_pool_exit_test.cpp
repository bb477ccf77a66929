// exit() called from blocking work: the exit runs on a pool thread, and the
// pool, never destroyed, neither joins that thread nor stops under it. The
// process ends with exit()'s status, with no std::terminate and no
// sanitizer report.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarn_agents::testing {
namespace {

aio::awaitable<void> offload_exit() {
  co_await aio::offload([] { std::exit(0); });
}

TEST(BlockingPool, ExitFromBlockingWorkEndsTheProcessWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        aio::run_blocking(offload_exit);
        std::exit(1);  // not reached: the work exits
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

}  // namespace
}  // namespace tarn_agents::testing
