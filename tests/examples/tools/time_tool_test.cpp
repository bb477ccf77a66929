#include "examples/tools/time_tool.hpp"

#include "support/scoped_environment.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_core/chunk.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;

namespace {

namespace json = boost::json;
using tarn_agents::examples::time_tool::format_local_time;
using tarn_agents::examples::time_tool::TimeTool;

// 15 May 2024, 17:30:00 in the test's time zone (UTC).
class TimeToolTest : public ::testing::Test {
 protected:
  TimeToolTest() {
    env_.emplace();
    env_->set("TZ", "UTC");
    ::tzset();
  }
  // The process's own zone again for the tests after this one.
  ~TimeToolTest() override {
    env_.reset();
    ::tzset();
  }
  std::optional<tarn_agents::testing::ScopedEnvironment> env_;
  static constexpr std::time_t MOMENT = 1715794200;
};

TEST_F(TimeToolTest, FormatsTheLocalTimeByStrftimeDirectives) {
  const std::pair<const char*, const char*> cases[] = {
      {"%m/%d/%y %H:%M:%S", "05/15/24 17:30:00"},
      {"%Y-%m-%d", "2024-05-15"},
      {"no directives", "no directives"},
      {"%%", "%"},
      {"%%Z", "%Z"},
      {"[%Z]", "[]"},
      {"%z", ""},
      {"", ""},
      {"%H:%M:%S.%f", "17:30:00.001234"},
      {"%%f", "%f"},
      {"%Y %", "2024 %"},
      {"%", "%"},
      {"%10Y", "0000002024"},
  };
  for (const auto& [format, expected] : cases) {
    EXPECT_EQ(format_local_time(format, MOMENT, 1234), expected) << format;
  }
}

TEST_F(TimeToolTest, AWidthBeyondTheFormatsShareGivesNothingInsteadOfExhaustingMemory) {
  EXPECT_EQ(format_local_time("%2147483647Y", MOMENT), "");
  EXPECT_EQ(format_local_time("%5000Y", MOMENT), "");
  EXPECT_EQ(format_local_time("%1000Y", MOMENT).size(), 1000u);
}

TEST_F(TimeToolTest, RefusesAFormatWithANulCharacter) {
  EXPECT_THROW(format_local_time(std::string("%Y\0", 3), MOMENT), common::ValueError);
}

TEST_F(TimeToolTest, ARunWithoutArgumentsUsesTheDefaultFormat) {
  auto tool = std::make_shared<TimeTool>();
  EXPECT_EQ(tool->name, "time_tool");
  EXPECT_TRUE(tool->save_output_history);
  auto output = aio::run_blocking([&] { return tool->ainvoke({}); });
  EXPECT_TRUE(std::regex_match(std::string(output.json().as_string()),
                               std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(TimeToolTest, TheReferenceIsTheOutputNamedAfterTheToolAsItIsNamedNow) {
  auto tool = std::make_shared<TimeTool>();
  auto first = std::any_cast<std::vector<tarn_core::Chunk>>(tool->format_agent_reference(chat::ToolOutput("")));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].content, tarn_core::ChunkContent(std::string()));
  EXPECT_EQ(first[0].metadata, (json::object{{"tool_name", "time_tool"}}));

  tool->name = "clock";
  auto renamed = std::any_cast<std::vector<tarn_core::Chunk>>(
      tool->format_agent_reference(chat::ToolOutput("05/15/24 17:30:00")));
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].content, tarn_core::ChunkContent(std::string("05/15/24 17:30:00")));
  EXPECT_EQ(renamed[0].metadata, (json::object{{"tool_name", "clock"}}));
}

}  // namespace
