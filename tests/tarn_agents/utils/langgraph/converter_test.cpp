// The message converter between the graph's conversation and the invoker's
// records.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tarn_agents/utils/langgraph/converter.hpp"

namespace chat = tarn_agents::chat;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using tarn_inference::LMOutput;
using tarn_inference::Message;
using tarn_inference::MessageRole;
using tarn_inference::TokenUsage;
using tarn_inference::ToolResult;

chat::MessagePtr ai_with_calls(std::string text, std::vector<std::string> ids) {
  chat::AIMessageFields fields;
  fields.content = json::string(text);
  for (auto& id : ids) fields.tool_calls.push_back(chat::ToolCall{id, "search", json::object{{"q", id}}});
  return chat::make_ai_message(std::move(fields));
}

chat::MessagePtr tool_message(std::string id, std::string output) {
  return chat::make_tool_message({.content = json::string(output), .tool_call_id = std::move(id)});
}

TEST(ConverterTest, ConversationCases) {
  struct Case {
    std::string name;
    chat::Messages messages;
    std::string instruction;
    std::vector<Message> expected;
  };
  const std::vector<Case> cases = {
      {"empty instruction keeps every system message",
       {chat::make_system_message("be brief"), chat::make_human_message("hi")},
       "",
       {Message::system("be brief"), Message::user("hi")}},
      {"system message equal to the instruction is sent once",
       {chat::make_system_message("be brief"), chat::make_human_message("hi")},
       "be brief",
       {Message::system("be brief"), Message::user("hi")}},
      {"a different system message keeps its place",
       {chat::make_human_message("hi"), chat::make_system_message("other")},
       "be brief",
       {Message::system("be brief"), Message::user("hi"), Message::system("other")}},
      {"a list content never equals a text instruction",
       {chat::make_system_message(json::array{"be brief"})},
       "be brief",
       {Message::system("be brief"), Message::system(json::array{"be brief"})}},
      {"AI message with calls carries the calls only",
       {ai_with_calls("thinking", {"c1", "c2"})},
       "",
       {Message::assistant(std::vector<tarn_inference::ToolCall>{{"c1", "search", {{"q", "c1"}}},
                                                                  {"c2", "search", {{"q", "c2"}}}})}},
      {"AI message without calls carries its text",
       {chat::make_ai_message("answer")},
       "",
       {Message::assistant("answer")}},
      {"tool messages become one user tool result each",
       {tool_message("c1", "r1"), tool_message("c2", "r2")},
       "",
       {Message::user(std::vector<ToolResult>{{"c1", "r1"}}), Message::user(std::vector<ToolResult>{{"c2", "r2"}})}},
      {"a streamed AI piece counts as an AI message",
       {chat::make_ai_chunk({.content = "part"})},
       "",
       {Message::assistant("part")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_langchain_messages_to_tarn_messages(c.messages, c.instruction), c.expected) << c.name;
  }
}

TEST(ConverterTest, InputIsNotChanged) {
  chat::Messages messages{chat::make_system_message("x"), ai_with_calls("t", {"c1"})};
  auto before = json::value_from(std::vector<json::object>{chat::to_json(*messages[0]), chat::to_json(*messages[1])});
  convert_langchain_messages_to_tarn_messages(messages, "x");
  auto after = json::value_from(std::vector<json::object>{chat::to_json(*messages[0]), chat::to_json(*messages[1])});
  EXPECT_EQ(before, after);
}

TEST(ConverterTest, OutputWithoutToolCallsIsFinalWithUsageTotal) {
  LMOutput output{.response = "done", .token_usage = TokenUsage{7, 3}};
  auto message = convert_lm_output_to_langchain_message(output);
  EXPECT_TRUE(message->is_ai());
  EXPECT_EQ(message->content, json::value("done"));
  EXPECT_TRUE(message->tool_calls.empty());
  EXPECT_EQ(message->response_metadata, (json::object{{"finish_reason", "stop"}}));
  ASSERT_TRUE(message->usage_metadata);
  EXPECT_EQ(json::serialize(*message->usage_metadata),
            R"({"input_tokens":7,"output_tokens":3,"total_tokens":10})");
}

TEST(ConverterTest, OutputWithToolCallsHasNoFinishReason) {
  LMOutput output{.response = "", .tool_calls = {{"c1", "search", {{"q", "x"}}}}, .finish_reason = "tool_calls"};
  auto message = convert_lm_output_to_langchain_message(output);
  EXPECT_TRUE(message->response_metadata.empty());
  ASSERT_EQ(message->tool_calls.size(), 1u);
  EXPECT_EQ(message->tool_calls[0], (chat::ToolCall{"c1", "search", {{"q", "x"}}}));
  EXPECT_FALSE(message->usage_metadata);
}

TEST(ConverterTest, PlainTextAnswer) {
  auto message = convert_lm_output_to_langchain_message(tarn_inference::LMInvokeResult(std::string("hello")));
  EXPECT_EQ(message->content, json::value("hello"));
  EXPECT_TRUE(message->tool_calls.empty());
  EXPECT_FALSE(message->usage_metadata);
  EXPECT_EQ(message->response_metadata, (json::object{{"finish_reason", "stop"}}));
}

TEST(ConverterTest, ToolCallsBothWays) {
  chat::ToolCall lc{"id1", "f", {{"a", 1}}};
  auto tarn = convert_langchain_tool_call_to_tarn_tool_call(lc);
  EXPECT_EQ(tarn, (tarn_inference::ToolCall{"id1", "f", {{"a", 1}}}));
  EXPECT_EQ(convert_tarn_tool_call_to_langchain_tool_call(tarn), lc);
}

TEST(ConverterTest, WhatTheProviderWantsBackCrossesBothWays) {
  const json::object signature{{"google", {{"thoughtSignature", "sig-1"}}}};
  const json::object thinking{{"anthropic", {{"type", "thinking"}, {"thinking", "Look it up."}, {"signature", "sig-2"}}}};
  LMOutput output{.response = "",
                  .tool_calls = {{"c1", "search", {{"q", "x"}}, signature}},
                  .reasoning = {thinking},
                  .finish_reason = "tool_calls"};
  auto message = convert_lm_output_to_langchain_message(output);
  ASSERT_EQ(message->tool_calls.size(), 1u);
  EXPECT_EQ(message->tool_calls[0].provider_data, signature);
  EXPECT_EQ(message->reasoning, (std::vector<json::object>{thinking}));
  auto final_answer = chat::copy_message(*message);
  final_answer->tool_calls.clear();
  final_answer->content = "Found.";
  auto messages = convert_langchain_messages_to_tarn_messages(
      {chat::make_human_message("Find x."), message, tool_message("c1", "x is 1"), final_answer}, "");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], Message::assistant({{"c1", "search", {{"q", "x"}}, signature}}, {thinking}));
  EXPECT_EQ(messages[3].reasoning, (std::vector<json::object>{thinking}));
}

}  // namespace
}  // namespace tarn_agents
