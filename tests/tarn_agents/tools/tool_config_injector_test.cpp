// Resolving a tool run's configuration from its run configuration: the
// nested per-tool entry, then the flat metadata keys, then the stored
// default, with each rejection logged.

#include "support/log_capture.hpp"

#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace json = boost::json;
using tarn_agents::ConfigSchema;
using tarn_agents::ToolConfig;
using tarn_agents::ToolConfigPtr;
using tarn_agents::testing::LogCapture;
using tarn_agents::testing::LogLine;

namespace {

// `region` (text, required) and `units` (text, "metric" when absent).
class RegionSchema : public ConfigSchema, public std::enable_shared_from_this<RegionSchema> {
 public:
  std::string name() const override { return "RegionConfig"; }
  std::vector<std::string> field_names() const override { return {"region", "units"}; }
  std::set<std::string> required_field_names() const override { return {"region"}; }
  ToolConfigPtr validate(const json::object& values) const override {
    json::object fields;
    for (const char* field : {"region", "units"}) {
      const json::value* value = values.if_contains(field);
      if (!value) {
        if (std::string(field) == "region") throw common::ValidationError(field, "Field required");
        fields[field] = "metric";
        continue;
      }
      if (!value->is_string()) throw common::ValidationError(field, "Input should be a valid string");
      fields[field] = *value;
    }
    return std::make_shared<ToolConfig>(ToolConfig{shared_from_this(), std::move(fields)});
  }
};

std::shared_ptr<chat::BaseTool> injected_tool(const std::shared_ptr<RegionSchema>& schema) {
  auto tool = chat::StructuredTool::from_function("forecast", "Forecast.", {},
                                                  [](json::object, const chat::RunConfig&) -> tarn_agents::aio::awaitable<chat::ToolOutput> {
                                                    co_return chat::ToolOutput("ok");
                                                  });
  tarn_agents::inject_config_methods_into_tool(tool, schema);
  return tool;
}

chat::RunConfig with_metadata(const char* metadata) {
  chat::RunConfig config;
  config.metadata = json::parse(metadata).as_object();
  return config;
}

TEST(ToolConfigResolution, NestedThenFlattenedThenTheDefault) {
  auto schema = std::make_shared<RegionSchema>();
  auto tool = injected_tool(schema);
  tarn_agents::set_tool_config(*tool, json::value(json::object{{"region", "eu"}, {"units", "imperial"}}));
  ToolConfigPtr stored = tarn_agents::get_default_config(*tool);
  LogCapture logs("tarn_agents.tools.tool_config_injector");

  struct Case {
    const char* name;
    const char* metadata;
    std::optional<json::object> expected;  // none: the stored default itself
    std::vector<LogLine> lines;
  };
  const std::vector<Case> cases = {
      {"no metadata", "{}", std::nullopt, {}},
      {"the nested entry wins over flat keys",
       R"({"region": "us", "tool_configs": {"forecast": {"region": "ap"}}})",
       json::object{{"region", "ap"}, {"units", "metric"}}, {}},
      {"flat keys: omitted optional fields take the schema's defaults, not the default's",
       R"({"region": "us", "user": "u1"})", json::object{{"region", "us"}, {"units", "metric"}}, {}},
      {"an invalid nested entry falls through to the flat keys",
       R"({"region": "us", "tool_configs": {"forecast": {"region": 5}}})",
       json::object{{"region", "us"}, {"units", "metric"}},
       {{"DEBUG", "Failed to validate nested config for tool 'forecast': region: Input should be a valid string"}}},
      {"a nested entry of another kind is skipped silently", R"({"tool_configs": {"forecast": [1]}, "units": "si"})",
       std::nullopt,
       {{"WARNING", "Missing required fields for flattened config in tool 'forecast': {'region'}"}}},
      {"an entry for another name is not used", R"({"tool_configs": {"other": {"region": "ap"}}})", std::nullopt,
       {{"DEBUG",
         "No valid config fields found in flattened metadata for tool 'forecast'. Available metadata keys: "
         "['tool_configs'], Expected config fields: ['region', 'units']"}}},
      {"a null required value counts as present, then fails validation", R"({"region": null})", std::nullopt,
       {{"DEBUG", "Failed to validate flattened config for tool 'forecast': region: Input should be a valid string"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    chat::RunConfig config = with_metadata(c.metadata);
    ToolConfigPtr resolved = tarn_agents::get_tool_config(*tool, &config);
    ASSERT_TRUE(resolved);
    if (c.expected) {
      EXPECT_NE(resolved, stored);
      EXPECT_EQ(resolved->values, *c.expected);
      EXPECT_TRUE(schema->is_instance(*resolved));
    } else {
      EXPECT_EQ(resolved, stored);
    }
    EXPECT_EQ(logs.records(), c.lines);
  }
  EXPECT_EQ(tarn_agents::get_tool_config(*tool), stored);

  tarn_agents::set_tool_config(*tool, json::value(nullptr));
  chat::RunConfig unrelated = with_metadata(R"({"user": "u1"})");
  EXPECT_EQ(tarn_agents::get_tool_config(*tool, &unrelated), nullptr);
}

TEST(ToolConfigResolution, SettingTheDefaultAndTheToolsThatWereNeverInjected) {
  auto schema = std::make_shared<RegionSchema>();
  auto tool = injected_tool(schema);
  tarn_agents::set_tool_config(*tool, json::value(json::object{{"region", "eu"}}));
  auto kept = tarn_agents::get_default_config(*tool);
  EXPECT_THROW(tarn_agents::set_tool_config(*tool, json::value(json::object{{"units", "si"}})), common::ValidationError);
  try {
    tarn_agents::set_tool_config(*tool, json::value("eu"));
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "Config must be an instance of RegionConfig or dict, got str");
  }
  EXPECT_EQ(tarn_agents::get_default_config(*tool), kept);
  tarn_agents::inject_config_methods_into_tool(tool, schema);
  EXPECT_FALSE(tarn_agents::has_tool_config(*tool));

  auto never = chat::StructuredTool::from_function("plain", "p", {}, nullptr);
  EXPECT_THROW(tarn_agents::get_tool_config(*never), common::AttributeError);
}

}  // namespace
