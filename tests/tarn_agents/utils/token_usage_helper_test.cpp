#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;

namespace {

using namespace tarn_agents;

std::optional<UsageRecord> usage(const char* json) {
  if (!json) return std::nullopt;
  return boost::json::parse(json).as_object();
}

TEST(AddUsageMetadata, SumsCountsAndMergesDetailMaps) {
  struct Case {
    const char* left;
    const char* right;
    const char* expected;  // null: no record
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr},
      {nullptr, R"({"input_tokens":1})", R"({"input_tokens":1})"},
      {R"({"input_tokens":1,"extra":9})", nullptr, R"({"input_tokens":1,"extra":9})"},  // unchanged, not summed
      {"{}", R"({"input_tokens":5,"output_tokens":2,"total_tokens":7})",
       R"({"input_tokens":5,"output_tokens":2,"total_tokens":7})"},
      {R"({"input_tokens":3})", R"({"output_tokens":4})", R"({"input_tokens":3,"output_tokens":4,"total_tokens":0})"},
      {R"({"input_tokens":1,"input_token_details":{"a":2}})", R"({"input_tokens":1,"input_token_details":{"a":1,"b":5}})",
       R"({"input_tokens":2,"output_tokens":0,"total_tokens":0,"input_token_details":{"a":3,"b":5}})"},
      {R"({"output_token_details":{}})", R"({"input_tokens":1})", R"({"input_tokens":1,"output_tokens":0,"total_tokens":0})"},
      {R"({"input_tokens":1,"extra":9})", R"({"input_tokens":1,"other":1})",
       R"({"input_tokens":2,"output_tokens":0,"total_tokens":0})"},
      {R"({"input_token_details":null})", R"({"input_token_details":{"c":1}})",
       R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"input_token_details":{"c":1}})"},
  };
  for (const auto& c : cases) {
    auto sum = add_usage_metadata(usage(c.left), usage(c.right));
    EXPECT_EQ(sum, usage(c.expected)) << (c.left ? c.left : "none") << " + " << (c.right ? c.right : "none");
  }
  EXPECT_THROW(add_usage_metadata(usage(R"({"input_tokens":"x"})"), usage("{}")), common::TypeError);
}

TEST(TokenUsageExtraction, FromMessagesToolOutputsCommandsAndRunResults) {
  auto ai = chat::make_ai_message(chat::AIMessageFields{.content = "hi", .usage_metadata = usage(R"({"input_tokens":1})")});
  EXPECT_EQ(extract_and_update_token_usage_from_ai_message(*ai), boost::json::parse(R"({"total_usage":{"input_tokens":1}})"));
  auto empty_usage = chat::make_ai_message(chat::AIMessageFields{.content = "hi", .usage_metadata = UsageRecord{}});
  EXPECT_TRUE(extract_and_update_token_usage_from_ai_message(*empty_usage).empty());
  EXPECT_TRUE(extract_and_update_token_usage_from_ai_message(*chat::make_ai_message("x")).empty());

  EXPECT_EQ(extract_token_usage_from_tool_output(boost::json::parse(R"({"usage_metadata":{"total_tokens":3}})")),
            usage(R"({"total_tokens":3})"));
  EXPECT_EQ(extract_token_usage_from_tool_output(boost::json::parse(R"({"usage_metadata":null})")), std::nullopt);
  EXPECT_EQ(extract_token_usage_from_tool_output(boost::json::parse(R"({"other":1})")), std::nullopt);
  EXPECT_EQ(extract_token_usage_from_tool_output("Error: the tool failed"), std::nullopt);

  auto message_with = [](const char* usage_json) {
    auto record = chat::to_json(*chat::make_ai_message("m"));
    if (usage_json) record["response_metadata"] = boost::json::object{{"usage_metadata", boost::json::parse(usage_json)}};
    return boost::json::value(record);
  };
  chat::Command direct{{{"usage_metadata", boost::json::parse(R"({"total_tokens":1})")},
                        {"messages", boost::json::array{message_with(R"({"total_tokens":5})")}}}};
  EXPECT_EQ(extract_token_usage_from_command(direct), usage(R"({"total_tokens":1})"));
  chat::Command two{{{"messages", boost::json::array{message_with(R"({"input_tokens":2,"total_tokens":2})"), message_with(nullptr),
                                                     message_with(R"({"output_tokens":3,"total_tokens":3})")}}}};
  EXPECT_EQ(extract_token_usage_from_tool_output(two), usage(R"({"input_tokens":2,"output_tokens":3,"total_tokens":5})"));
  chat::Command none_carry{{{"messages", boost::json::array{message_with(nullptr)}}}};
  EXPECT_EQ(extract_token_usage_from_command(none_carry), std::nullopt);
  EXPECT_EQ(extract_token_usage_from_command(chat::Command{}), std::nullopt);

  graph::State final_state{{"total_usage", boost::json::value(boost::json::object{{"total_tokens", 9}})}};
  graph::State run_result{{"output", std::string("x")}, {"full_final_state", final_state}};
  EXPECT_EQ(extract_token_usage_from_agent_response(run_result), usage(R"({"total_tokens":9})"));
  EXPECT_EQ(extract_token_usage_from_agent_response(boost::json::parse(R"({"full_final_state":{"total_usage":{"total_tokens":2}}})")),
            usage(R"({"total_tokens":2})"));
  for (const auto& odd : {graph::Value(std::string("text")), graph::Value(boost::json::parse(R"({"output":"x"})")),
                          graph::Value(graph::State{{"full_final_state", graph::State{{"messages", std::string("m")}}}}),
                          graph::Value(boost::json::parse(R"({"full_final_state":[]})"))}) {
    EXPECT_EQ(extract_token_usage_from_agent_response(odd), std::nullopt) << odd.type_name();
  }
}

TEST(TokenUsageExtraction, MessagesWithoutResponseMetadataCarryNoUsage) {
  const boost::json::value carrying =
      boost::json::parse(R"({"type":"ai","response_metadata":{"usage_metadata":{"total_tokens":4}}})");
  struct Case {
    const char* name;
    boost::json::value messages;
    const char* expected;  // null: no usage
  };
  const Case cases[] = {
      {"a record without response metadata", boost::json::parse(R"([{"type":"ai","content":"x"}])"), nullptr},
      {"response metadata that is no map", boost::json::parse(R"([{"type":"ai","response_metadata":"x"}])"), nullptr},
      {"an item that is no map", boost::json::parse(R"(["text", 3, null])"), nullptr},
      {"messages that are no list", boost::json::parse(R"({"type":"ai"})"), nullptr},
      {"odd items beside one carrying usage", boost::json::array{"text", boost::json::object{{"type", "ai"}}, carrying},
       R"({"total_tokens":4})"},
  };
  for (const auto& c : cases) {
    chat::Command command{{{"messages", c.messages}}};
    EXPECT_EQ(extract_token_usage_from_tool_output(command), usage(c.expected)) << c.name;
  }
}

TEST(TokenUsageReducer, AddsWritesIntoTheChannel) {
  graph::Value total;
  total = reduce_total_usage(total, graph::Value());
  EXPECT_TRUE(total.is_none());
  total = reduce_total_usage(total, boost::json::value(boost::json::object{{"total_tokens", 2}}));
  total = reduce_total_usage(total, boost::json::value(boost::json::object{{"total_tokens", 3}}));
  EXPECT_EQ(total.as<boost::json::object>(), boost::json::parse(R"({"input_tokens":0,"output_tokens":0,"total_tokens":5})"));
}

}  // namespace
