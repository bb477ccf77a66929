// Tool output normalisation: texts, commands, artifact responses and other
// values become tool messages, artifacts and a metadata delta.

#include <gtest/gtest.h>

#include "tarn_agents/platform/common/deprecation.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent_tool_output.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

namespace json = boost::json;

const chat::ToolCall CALL{"call_1", "search", {{"q", "$tool_output.x"}}};

NormalisedToolOutput normalise(chat::ToolOutput output, double time = 1.5) {
  return process_tool_output_result(output, CALL, time, json::array{json::object{{"old", true}}});
}

json::value record_of(const chat::MessagePtr& message) { return message->tool_calls_record.value_or(nullptr); }

class ToolOutputTest : public ::testing::Test {
 protected:
  std::vector<std::string> warnings;
  common::ScopedDeprecationSink sink{[this](const std::string& message) { warnings.push_back(message); }};
};

TEST_F(ToolOutputTest, TextBecomesOneToolMessageWithItsRecord) {
  auto out = normalise("42");
  ASSERT_EQ(out.messages.size(), 1u);
  const auto& message = out.messages[0];
  EXPECT_TRUE(message->is_tool());
  EXPECT_EQ(message->content, json::value("42"));
  EXPECT_EQ(message->tool_call_id, "call_1");
  EXPECT_EQ(record_of(message), json::value(json::object{
                                    {"name", "search"}, {"args", CALL.args}, {"output", "42"}, {"time", 1.5}}));
  EXPECT_TRUE(out.artifacts.empty());
  EXPECT_TRUE(out.metadata_delta.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ToolOutputTest, CommandCases) {
  json::object a1{{"name", "a1"}}, a2{{"name", "a2"}};
  struct Case {
    std::string name;
    json::object update;
    std::vector<std::string> texts;
    json::array artifacts;
    json::object delta;
  };
  const std::vector<Case> cases = {
      {"result, artifacts and metadata",
       {{"result", "done"}, {"artifacts", json::array{a1, a2}}, {"metadata", {{"k", "v"}}}},
       {"done"},
       {a1, a2},
       {{"k", "v"}}},
      {"no result gives empty text", {}, {""}, {}, {}},
      {"a single payload is no list", {{"result", 7}, {"artifacts", a1}}, {"7"}, {}, {}},
      {"references and a singular artifact are ignored",
       {{"result", "r"}, {"references", json::array{"x"}}, {"artifact", a1}},
       {"r"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto out = normalise(chat::Command{c.update});
    std::vector<std::string> texts;
    for (const auto& m : out.messages) texts.push_back(m->text());
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(out.artifacts, c.artifacts) << c.name;
    EXPECT_EQ(out.metadata_delta, c.delta) << c.name;
  }
}

TEST_F(ToolOutputTest, CommandMessagesAreTakenAsTheyAre) {
  json::array messages{chat::to_json(*chat::make_ai_message("first")),
                       chat::to_json(*chat::make_tool_message({.content = "second", .tool_call_id = "x"}))};
  auto out = normalise(chat::Command{{{"messages", messages}, {"result", "ignored"}}});
  ASSERT_EQ(out.messages.size(), 2u);
  EXPECT_TRUE(out.messages[0]->is_ai());
  EXPECT_EQ(out.messages[1]->text(), "second");
  EXPECT_FALSE(out.messages[1]->tool_calls_record);
  // No usage goes onto a message a tool supplied.
  add_usage_metadata_to_tool_message(out.messages, json::object{{"input_tokens", 1}});
  EXPECT_FALSE(out.messages[1]->response_metadata.contains("usage_metadata"));

  auto empty = normalise(chat::Command{{{"messages", json::array()}}});
  EXPECT_TRUE(empty.messages.empty());

  // An item that cannot become a message is named by its place in the list.
  for (const json::value& odd : {json::value(7), json::value(json::object{{"role", "user"}, {"content", "hi"}})}) {
    json::array with_odd{messages[0], odd};
    try {
      normalise(chat::Command{{{"messages", with_odd}}});
      ADD_FAILURE() << "no error for " << odd;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), "messages.1") << odd;
    }
  }
}

TEST_F(ToolOutputTest, CommandStepIdsGoOnTheFirstMessage) {
  auto out = normalise(chat::Command{{{"result", "r"}, {"metadata", {{"previous_step_ids", {"s1", "s2"}}}}}});
  EXPECT_EQ(out.messages[0]->response_metadata.at("previous_step_ids"), (json::array{"s1", "s2"}));
  EXPECT_EQ(out.metadata_delta.at("previous_step_ids"), (json::array{"s1", "s2"}));
}

TEST_F(ToolOutputTest, ArtifactResponses) {
  json::object payload{{"name", "chart.png"}};
  auto ok = normalise(json::value(json::object{{"result", "ok"}, {"artifacts", {payload}}}));
  EXPECT_EQ(ok.messages[0]->text(), "ok");
  EXPECT_EQ(ok.artifacts, (json::array{payload}));

  auto whole = normalise(json::value(json::object{{"value", 1}}));
  EXPECT_EQ(whole.messages[0]->text(), "{'value': 1}");

  auto singular = normalise(json::value(json::object{{"result", "x"}, {"artifact", payload}}));
  EXPECT_EQ(singular.messages[0]->text(), "x");
  EXPECT_TRUE(singular.artifacts.empty());

  auto steps = normalise(json::value(json::object{{"result", "r"}, {"metadata", {{"k", 1}, {"previous_step_ids", {"s1", "s1", "s2"}}}}}));
  EXPECT_EQ(steps.messages[0]->response_metadata,
            (json::object{{"k", 1}, {"previous_step_ids", {"s1", "s2"}}}));
  EXPECT_EQ(steps.metadata_delta, (json::object{{"previous_step_ids", {"s1", "s1", "s2"}}}));
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("0.5.0"), std::string::npos);
  EXPECT_NE(warnings[0].find("Use _process_command_tool_output instead"), std::string::npos);
}

TEST_F(ToolOutputTest, OtherValuesBecomeTheirTextForm) {
  struct Case {
    json::value value;
    std::string text;
  };
  const std::vector<Case> cases = {{3, "3"}, {json::array{"a", 1}, "['a', 1]"}, {nullptr, "None"}, {true, "True"}};
  for (const auto& c : cases) {
    auto out = normalise(c.value);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0]->text(), c.text);
    EXPECT_TRUE(out.artifacts.empty());
    EXPECT_TRUE(out.metadata_delta.empty());
  }
}

TEST_F(ToolOutputTest, UsageGoesOnALoneToolMessageOnly) {
  json::object usage{{"input_tokens", 3}, {"output_tokens", 4}, {"total_tokens", 7}};
  auto lone = normalise("x").messages;
  add_usage_metadata_to_tool_message(lone, usage);
  EXPECT_EQ(lone[0]->response_metadata.at("usage_metadata"), usage);

  chat::Messages two{chat::make_tool_message({.content = "a"}), chat::make_tool_message({.content = "b"})};
  add_usage_metadata_to_tool_message(two, usage);
  EXPECT_TRUE(two[0]->response_metadata.empty());

  chat::Messages not_tool{chat::make_ai_message("a")};
  add_usage_metadata_to_tool_message(not_tool, usage);
  EXPECT_TRUE(not_tool[0]->response_metadata.empty());

  add_usage_metadata_to_tool_message(lone = normalise("y").messages, std::nullopt);
  EXPECT_TRUE(lone[0]->response_metadata.empty());
}

}  // namespace
}  // namespace tarn_agents
