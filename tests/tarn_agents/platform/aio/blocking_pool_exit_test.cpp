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

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

struct ProgramRun {
  int status = -1;
  std::string errors;  // its standard error
};

// Runs `path` to its end; the program's own alarm bounds the run.
ProgramRun run_program(const char* path) {
  ProgramRun run;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (failed == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) run.errors.append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(pipe_ends[0]);
  return run;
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

}  // namespace
}  // namespace tarn_agents::testing
