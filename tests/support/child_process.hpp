#pragma once
// For a test whose body runs in a child process of its own (EXPECT_EXIT),
// because the fault it looks for ends the process (std::terminate) or hangs
// it:
//
//   EXPECT_EXIT({ end_child_hung_after(120); ...; std::exit(0); },
//               ::testing::ExitedWithCode(0), reports_no_fault());

#include <gmock/gmock.h>

#include <unistd.h>

#include <string>

namespace tarn_agents::testing {

// Ends the child with SIGALRM once `seconds` have passed: a bound on a hang
// only, never on how fast the child is.
inline void end_child_hung_after(unsigned seconds) { ::alarm(seconds); }

// What the child wrote to its standard error shows no fault: no sanitizer
// report, no undefined behaviour, no std::terminate.
inline ::testing::Matcher<const std::string&> reports_no_fault() {
  using ::testing::HasSubstr;
  using ::testing::Not;
  return ::testing::AllOf(Not(HasSubstr("Sanitizer")), Not(HasSubstr("runtime error:")),
                          Not(HasSubstr("terminate called")));
}

}  // namespace tarn_agents::testing
