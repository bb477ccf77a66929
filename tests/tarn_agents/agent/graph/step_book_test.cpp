#include "tarn_agents/agent/graph/step_book.hpp"

#include <gtest/gtest.h>

namespace tarn_agents {
namespace {

using Steps = std::vector<std::string>;

TEST(StepBook, FinishedStepsKeepTheirFirstOccurrenceAndOnlyOwnStepsAreOwn) {
  StepBook book;
  book.record_tool_completion("t", "tool_result_1", {"sub_a", "sub_b"});
  book.record_tool_completion("t", "tool_result_2", {"sub_a", ""});
  book.record_tool_completion("t", "", {"sub_c"});
  EXPECT_EQ(book.completed_steps("t"), (Steps{"tool_result_1", "sub_a", "sub_b", "tool_result_2", "sub_c"}));
  EXPECT_EQ(book.own_completed_steps("t"), (Steps{"tool_result_1", "tool_result_2"}));
  EXPECT_TRUE(book.completed_steps("other").empty());
}

TEST(StepBook, OpeningAThreadAgainRestartsItsLinksAndFinishedStepsOnly) {
  // A run nested under its parent's thread id starts the links afresh; the
  // opening status and the agent's own results stay until the thread closes.
  StepBook book;
  book.open_thread("t");
  book.set_status_step("t", "status_1");
  book.link_tool_call("t", "call-1", "tool_call_1");
  book.record_tool_completion("t", "tool_result_1", {});
  book.open_thread("t");
  EXPECT_EQ(book.tool_parent_step("t", "call-1"), std::nullopt);
  EXPECT_TRUE(book.completed_steps("t").empty());
  EXPECT_EQ(book.status_step("t"), "status_1");
  EXPECT_EQ(book.own_completed_steps("t"), Steps{"tool_result_1"});
  book.close_thread("t");
  EXPECT_EQ(book.status_step("t"), "");
  EXPECT_TRUE(book.empty());
}

TEST(StepBook, ThreadsAreApart) {
  StepBook book;
  book.link_tool_call("a", "call", "step_a");
  book.link_tool_call("b", "call", "step_b");
  book.close_thread("a");
  EXPECT_EQ(book.tool_parent_step("a", "call"), std::nullopt);
  EXPECT_EQ(book.tool_parent_step("b", "call"), "step_b");
  EXPECT_FALSE(book.empty());
}

}  // namespace
}  // namespace tarn_agents
