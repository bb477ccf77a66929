#include "tarn_inference/wire_messages.hpp"

#include "common/errors.hpp"
#include "tarn_inference/openai/api_error.hpp"
#include "tarn_inference/openai/completion.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace tarn_inference {
namespace {

namespace json = boost::json;

TEST(WireMessages, ConversationBecomesChatCompletionsMessages) {
  std::vector<Message> messages{
      Message::system("Be brief."),
      Message::user(json::array{json::object{{"type", "text"}, {"text", "Weather?"}}}),
      Message::assistant(std::vector<ToolCall>{{"call_1", "get_weather", json::object{{"city", "Paris"}}},
                                               {"call_2", "get_time", json::object{}}}),
      Message::user(std::vector<ToolResult>{{"call_1", "Sunny"}}),
      Message::user(std::vector<ToolResult>{{"call_2", json::array{json::object{{"type", "text"}, {"text", "noon"}}}}}),
      Message::assistant("It is sunny at noon."),
  };
  auto expected = json::parse(R"([
    {"role": "system", "content": "Be brief."},
    {"role": "user", "content": [{"type": "text", "text": "Weather?"}]},
    {"role": "assistant", "content": null, "tool_calls": [
      {"id": "call_1", "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\":\"Paris\"}"}},
      {"id": "call_2", "type": "function", "function": {"name": "get_time", "arguments": "{}"}}]},
    {"role": "tool", "tool_call_id": "call_1", "content": "Sunny"},
    {"role": "tool", "tool_call_id": "call_2", "content": "noon"},
    {"role": "assistant", "content": "It is sunny at noon."}
  ])");
  EXPECT_EQ(json::value(to_wire_messages(messages)), expected);
}

TEST(WireMessages, MessageRefusesContentThatIsNeitherTextNorList) {
  EXPECT_THROW(Message::user(json::value(42)), common::TypeError);
  EXPECT_THROW(Message::system(nullptr), common::TypeError);
}

TEST(WireMessages, CompletionBecomesOutputWithUsage) {
  openai::ChatCompletion completion;
  completion.content = "Done";
  completion.finish_reason = "tool_calls";
  completion.tool_calls = {{"call_9", "lookup", R"({"q": "x"})"}, {"call_10", "noargs", ""}};
  completion.usage = json::object{{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 11}};
  auto output = to_lm_output(completion);
  EXPECT_EQ(output.response, "Done");
  ASSERT_EQ(output.tool_calls.size(), 2u);
  EXPECT_EQ(output.tool_calls[0], (ToolCall{"call_9", "lookup", json::object{{"q", "x"}}}));
  EXPECT_EQ(output.tool_calls[1].args, json::object{});
  ASSERT_TRUE(output.token_usage);
  EXPECT_EQ(*output.token_usage, (TokenUsage{7, 3}));
  EXPECT_EQ(output.finish_reason, "tool_calls");

  completion.tool_calls = {{"call_1", "broken", "{not json"}};
  EXPECT_THROW(to_lm_output(completion), common::ValueError);
}

TEST(StreamAccumulator, JoinsTextAndToolCallFragments) {
  openai::StreamAccumulator acc;
  std::string text;
  for (const char* chunk : {
           R"({"id": "c1", "model": "m", "choices": [{"index": 0, "delta": {"role": "assistant", "content": ""}}]})",
           R"({"choices": [{"index": 0, "delta": {"content": "Hel"}}]})",
           R"({"choices": [{"index": 0, "delta": {"content": "lo"}}]})",
           R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "id": "call_a", "function": {"name": "f", "arguments": ""}}]}}]})",
           R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 1, "id": "call_b", "function": {"name": "g", "arguments": "{}"}}]}}]})",
           R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "function": {"arguments": "{\"x\":"}}]}}]})",
           R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "function": {"arguments": " 1}"}}]}}]})",
           R"({"choices": [{"index": 0, "delta": {}, "finish_reason": "tool_calls"}]})",
           R"({"choices": [], "usage": {"prompt_tokens": 4, "completion_tokens": 2, "total_tokens": 6}})",
       }) {
    text += acc.add(json::parse(chunk));
  }
  EXPECT_EQ(text, "Hello");
  auto result = acc.result();
  EXPECT_EQ(result.content, "Hello");
  EXPECT_EQ(result.id, "c1");
  EXPECT_EQ(result.finish_reason, "tool_calls");
  ASSERT_EQ(result.tool_calls.size(), 2u);
  EXPECT_EQ(result.tool_calls[0].id, "call_a");
  EXPECT_EQ(result.tool_calls[0].name, "f");
  EXPECT_EQ(result.tool_calls[0].arguments, "{\"x\": 1}");
  EXPECT_EQ(result.tool_calls[1].name, "g");
  ASSERT_TRUE(result.usage);
  EXPECT_EQ(result.usage->at("total_tokens"), 6);
}

TEST(StreamAccumulator, ErrorRecordInTheStreamRaisesTheProviderMessage) {
  openai::StreamAccumulator acc;
  try {
    acc.add(json::parse(R"({"error": {"message": "Overloaded", "type": "server_error"}})"));
    ADD_FAILURE();
  } catch (const openai::ApiError& e) {
    EXPECT_EQ(e.provider_message(), "Overloaded");
  }
}

TEST(ApiError, TakesTheProviderMessageFromTheBodyShapesInUse) {
  struct Case {
    int status;
    const char* body;
    const char* message;
  } cases[] = {
      {401, R"({"error": {"message": "Incorrect API key provided: sk-x.", "type": "invalid_request_error", "code": "invalid_api_key"}})",
       "Incorrect API key provided: sk-x."},
      {400, R"({"error": "model not found"})", "model not found"},
      {422, R"({"detail": "bad input"})", "bad input"},
      {502, "<html>Bad gateway</html>", "<html>Bad gateway</html>"},
      {503, "", "Service Unavailable"},
  };
  for (const auto& c : cases) {
    auto error = openai::api_error_from_response(c.status, c.body);
    EXPECT_EQ(error.status(), c.status);
    EXPECT_EQ(error.provider_message(), c.message);
    EXPECT_EQ(std::string(error.what()), "Error code: " + std::to_string(c.status) + " - " + c.message);
  }
  EXPECT_EQ(openai::api_error_from_response(401, cases[0].body).code(), "invalid_api_key");
}

}  // namespace
}  // namespace tarn_inference
