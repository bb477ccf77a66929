// The blocking pool at the process's end. exit() called from blocking work:
// the exit runs on a pool thread, and the pool, never destroyed, neither
// joins that thread nor stops under it. The process ends with exit()'s
// status, with no std::terminate and no sanitizer report. And an
// application that used OpenSSL before the library was loaded exits while
// pool threads hash: OpenSSL's exit clean-up, which the library could not
// switch off, runs with no pool thread inside OpenSSL.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "support/child_process.hpp"
#include "support/program_run.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// Often enough to see the race: before the pool was held at exit, most
// runs crashed or reported a use of freed memory.
constexpr int OPENSSL_FIRST_RUNS = 20;

TEST(BlockingPool, AnApplicationThatUsedOpenSSLFirstExitsCleanlyWhilePoolThreadsHash) {
  for (int run = 0; run < OPENSSL_FIRST_RUNS; ++run) {
    const ProgramRun result = run_program(OPENSSL_FIRST_PROGRAM);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << "run " << run << ": status " << result.status << "\n" << result.errors;
    EXPECT_THAT(result.errors, reports_no_fault()) << "run " << run;
  }
}

// Once the exit closed the pool (OpenSSL used first), a refused offload
// reaches its caller with the refusal, whatever awaits it; and a child
// forked from an exit handler after that is not exiting: its pool serves
// and its long work runs. The program's status names what failed.
TEST(BlockingPool, AtExitRefusedOffloadsReachTheirCallersAndAForkedChildIsNotExiting) {
  std::vector<const char*> modes = {"refused"};
#ifndef __SANITIZE_THREAD__
  modes.push_back("fork_at_exit");  // ThreadSanitizer ends the child of a process with threads
#endif
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    const ProgramRun result = run_program(OPENSSL_FIRST_PROGRAM, {mode});
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << "status " << result.status << "\n" << result.errors;
    EXPECT_THAT(result.errors, reports_no_fault());
  }
}

}  // namespace
}  // namespace tarn_agents::testing
