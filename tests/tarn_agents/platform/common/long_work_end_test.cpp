// Long work asked to end at exit: a large payload's digest stops at its next
// piece on any thread but the exiting one, whose work runs in sequence with
// the exit's clean-ups. The request cannot be taken back, so each case runs
// in a child process of its own.

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/long_work_end.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace tarn_agents::testing {
namespace {

const std::string& large_payload() {
  static const std::string payload(4 << 20, 'p');
  return payload;
}

TEST(LongWorkEnd, ALargeDigestStopsOnAnotherThreadAndRunsOnTheExitingOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(60);
        common::ask_long_work_to_end();
        if (common::long_work_should_end()) std::_Exit(2);
        (void)common::sha256_hex(large_payload());  // the exiting thread's own
        bool stopped = false;
        std::thread([&] {
          stopped = common::long_work_should_end();
          try {
            (void)common::sha256_hex(large_payload());
            stopped = false;
          } catch (const common::RuntimeError&) {
          }
          (void)common::sha256_hex("a short text is one piece");
        }).join();
        std::exit(stopped ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

}  // namespace
}  // namespace tarn_agents::testing
