// Logging from the forking thread while its fork is under way: from the
// application's fork handlers, registered before the library's (a static
// initializer of a static build) or after, and from a SIGCHLD handler that
// runs inside fork(). The forking thread never waits for its own fork: every
// fork returns, and every child logs and ends.

#include "support/child_process.hpp"
#include "support/program_run.hpp"
#include "support/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

// ThreadSanitizer ends the forked child of a process with threads.
#ifndef __SANITIZE_THREAD__

namespace tarn_agents::testing {
namespace {

// Enough forks for a child's end to come while its parent forks the next.
constexpr const char* SIGCHLD_FORKS = "300";

// Other threads log at some forks: the run has no allocator quarantine, so
// that a child's allocations come from its thread's cache (see
// forked_child_test.cpp: GCC 12's AddressSanitizer allocator is not made
// ready for a fork).
TEST(ForkLogging, TheForkingThreadLogsFromItsForkHandlersAndSignalHandlers) {
  ScopedEnvironment environment;
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0");
  const std::vector<std::vector<std::string>> cases = {
      {"handlers_first"},
      {"handlers_after"},
      {"sigchld", SIGCHLD_FORKS},
      {"sigchld_busy", SIGCHLD_FORKS},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const ProgramRun result = run_program(FORK_LOGGING_PROGRAM, args);
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << "status " << result.status << "\n" << result.errors;
    EXPECT_THAT(result.errors, reports_no_fault());
  }
}

}  // namespace
}  // namespace tarn_agents::testing

#endif
