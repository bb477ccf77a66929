// A server that starts raises the process's soft descriptor limit to its
// hard limit, as Go and Node do (a soft limit of 1024 is a relic of
// select()), and says so once at INFO; an application may keep its own
// limit (ServerOptions::raise_open_files_limit). In a child process, whose
// limit the test lowers.

#include "tarn_agents/platform/net/server.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace net = tarn_agents::net;

// Named: the folder's tests are compiled as one unit.
namespace open_files_raise {

using tarn_agents::testing::end_child_hung_after;
using tarn_agents::testing::LogCapture;
using tarn_agents::testing::reports_no_fault;

constexpr rlim_t LOWERED = 1000;

rlimit limit_now() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

std::vector<std::string> raise_lines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.lines())
    if (line.find("open files") != std::string::npos) lines.push_back(line);
  return lines;
}

// Starts and stops a server with `raise`; the soft limit it left.
rlim_t soft_after_a_start(bool raise) {
  net::Server server({.raise_open_files_limit = raise});
  server.start();
  server.stop();
  return limit_now().rlim_cur;
}

int raised_at_start() {
  LogCapture capture("tarn_agents.net.server");
  rlimit limit = limit_now();
  const rlim_t hard = limit.rlim_max;
  limit.rlim_cur = LOWERED;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
  const std::string line = "INFO open files: " + std::to_string(LOWERED) + " -> " + std::to_string(hard);
  // Raised, and said once: a second server finds it raised.
  if (soft_after_a_start(true) != hard) return 11;
  if (soft_after_a_start(true) != hard) return 12;
  if (raise_lines(capture) != std::vector<std::string>{line}) return 13;
  // Lowered again by the application: a server told to keep it does.
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 14;
  if (soft_after_a_start(false) != LOWERED) return 15;
  if (raise_lines(capture).size() != 1) return 16;
  // Another that may raise it does, and says so again.
  if (soft_after_a_start(true) != hard) return 17;
  if (raise_lines(capture) != std::vector<std::string>{line, line}) return 18;
  return 0;
}

TEST(OpenFilesLimit, AServerRaisesTheSoftLimitToTheHardOneAndSaysSoOnce) {
  if (limit_now().rlim_max <= LOWERED) GTEST_SKIP() << "the hard limit is " << limit_now().rlim_max;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(60);
        const int code = raised_at_start();
        if (code != 0) std::fprintf(stderr, "failed at step %d\n", code);
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

}  // namespace open_files_raise
