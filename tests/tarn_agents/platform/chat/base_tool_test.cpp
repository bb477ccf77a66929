#include "tarn_agents/platform/chat/structured_tool.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;

class RecordingSink : public CallbackSink {
 public:
  void on_tool_end(const std::string& tool_name, const ToolOutput& output) override {
    ends.emplace_back(tool_name, output.is_command() ? json::value("command") : output.json());
  }
  std::vector<std::pair<std::string, json::value>> ends;
};

std::shared_ptr<StructuredTool> adder(int* runs) {
  return StructuredTool::from_function(
      "add", "Adds two integers",
      json::parse(R"({"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer", "default": 1}},
                      "required": ["a"]})")
          .as_object(),
      [runs](json::object args, const RunConfig&) -> aio::awaitable<ToolOutput> {
        ++*runs;
        co_return json::value(args.at("a").as_int64() + args.at("b").as_int64());
      });
}

TEST(BaseTool, InvokeChecksArgumentsRunsAndReportsTheOutput) {
  int runs = 0;
  auto tool = adder(&runs);
  auto sink = std::make_shared<RecordingSink>();
  RunConfig config;
  config.callbacks = sink;
  auto output = aio::run_blocking([&] { return tool->ainvoke(json::object{{"a", "41"}}, config); });
  EXPECT_EQ(output.json(), 42);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(sink->ends.size(), 1u);
  EXPECT_EQ(sink->ends[0].first, "add");
  EXPECT_EQ(sink->ends[0].second, 42);

  EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke(json::object{{"b", 2}}, config); }),
               common::ValidationError);
  EXPECT_EQ(runs, 1);  // refused arguments never reach the body
  EXPECT_EQ(sink->ends.size(), 1u);
}

TEST(BaseTool, DefaultsOfTheOptionalHooks) {
  int runs = 0;
  auto tool = adder(&runs);
  EXPECT_FALSE(tool->has_streaming());
  EXPECT_FALSE(tool->has_format_agent_reference());
  EXPECT_FALSE(tool->store_final_output);
  EXPECT_THROW(tool->arun_streaming({}, {}), common::NotImplementedError);
  EXPECT_EQ(json::value(StructuredTool("t", "", {}, {}).parameters_schema()),
            json::parse(R"({"type": "object", "properties": {}})"));
}

TEST(ToolOutput, KindsAndAccess) {
  ToolOutput text("done");
  ToolOutput command(Command{json::object{{"result", "r"}}});
  ToolOutput map(json::value(json::object{{"result", 1}}));
  EXPECT_TRUE(text.is_text());
  EXPECT_TRUE(command.is_command());
  EXPECT_TRUE(map.is_object());
  EXPECT_TRUE(ToolOutput().is_null());
  EXPECT_EQ(command.command().update.at("result"), "r");
  EXPECT_THROW(command.json(), common::TypeError);
  EXPECT_THROW(text.command(), common::TypeError);
}

}  // namespace
}  // namespace tarn_agents::chat
