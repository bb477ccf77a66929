// Ending with work in flight, one row a way to end (ending_rows.hpp): each
// child ends with the status it asked for, within its hang bound, and with
// no sanitizer report, undefined behaviour or std::terminate.

#include "tarn_agents/ending/ending_rows.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

namespace tarn_agents::testing {

std::vector<EndingRow>& ending_rows() {
  static std::vector<EndingRow> rows;
  return rows;
}

namespace {

class Ending : public ::testing::TestWithParam<const EndingRow*> {};

std::vector<const EndingRow*> all_rows() {
  std::vector<const EndingRow*> rows;
  for (const auto& row : ending_rows()) rows.push_back(&row);
  return rows;
}

TEST_P(Ending, EndsWithItsStatusAndNoFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EndingRow& row = *GetParam();
  EXPECT_EXIT(
      {
        end_child_hung_after(row.hang_bound_seconds);
        row.body();
        std::_Exit(101);  // a body that returns did not end the process
      },
      ::testing::ExitedWithCode(row.status), reports_no_fault());
}

INSTANTIATE_TEST_SUITE_P(Rows, Ending, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<const EndingRow*>& info) { return info.param->name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Ending);

}  // namespace
}  // namespace tarn_agents::testing
