#include "tarn_agents/platform/tarn_inference/detail/wire_messages.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/tarn_inference/openai/detail/api_error.hpp"
#include "tarn_agents/platform/tarn_inference/openai/chat_completions_client.hpp"
#include "tarn_agents/platform/tarn_inference/openai/completion.hpp"
#include "tarn_agents/platform/tarn_inference/transport/request_nodes.hpp"

#include <boost/container/pmr/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/leaked_secret.hpp"

namespace tarn_agents::tarn_inference {
namespace {

namespace json = boost::json;
// Boost.JSON's allocators are Boost.Container's polymorphic memory resources.
namespace pmr = boost::container::pmr;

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

// Texts made of JSON are written as every other JSON text of the library:
// floats as "0.5" (not "5E-1"), UTF-8 kept, broken bytes as U+FFFD, so the
// provider always receives valid JSON inside valid UTF-8.
TEST(WireMessages, ArgumentsAndResultsInsideTextsAreTheLibrarysJsonText) {
  const json::object args{{"ratio", 0.5}, {"city", "Z\xc3\xbcrich"}, {"raw", "a\xff"}};
  std::vector<Message> messages{
      Message::assistant(std::vector<ToolCall>{{"call_1", "scale", args}}),
      Message::user(std::vector<ToolResult>{{"call_1", json::object{{"factor", 1.25}}}}),
  };
  const auto wire = to_wire_messages(messages);
  EXPECT_EQ(json::value(wire).at(0).at("tool_calls").at(0).at("function").at("arguments"),
            "{\"ratio\":0.5,\"city\":\"Z\xc3\xbcrich\",\"raw\":\"a\xef\xbf\xbd\"}");
  EXPECT_EQ(json::value(wire).at(1).at("content"), "{\"factor\":1.25}");
}

// A body's nodes come from a block its thread keeps for the next body: a
// value moved out of a body keeps that block from being reused, on its own
// thread or another, and a body too large for one block is the same JSON.
TEST(WireMessages, BodyNodesOutliveTheirBodyAndBlocksReuse) {
  const std::vector<Message> messages{
      Message::system("Be brief."),
      Message::assistant(std::vector<ToolCall>{{"call_1", "get_weather", json::object{{"city", "Paris"}}}}),
      Message::user(std::vector<ToolResult>{{"call_1", "Sunny"}}),
  };
  const json::value expected = to_wire_messages(messages);
  std::optional<json::value> kept;
  {
    json::array wire = to_wire_messages(messages, transport::request_nodes());
    kept.emplace(std::move(wire));  // takes the block's storage along
  }
  auto churn = [&] {
    for (int i = 0; i < 20; ++i) {
      auto wire = to_wire_messages(messages, transport::request_nodes());
      wire.at(0).as_object()["content"] = std::string(100, static_cast<char>('a' + i));
    }
  };
  churn();
  std::thread elsewhere([&] {
    json::value moved(std::move(*kept));
    churn();
    EXPECT_EQ(moved, expected);
    kept.emplace(std::move(moved));  // freed here, after the thread that had it has ended
  });
  elsewhere.join();
  churn();
  EXPECT_EQ(*kept, expected);
  kept.reset();
  churn();

  const std::vector<Message> large{Message::user(json::value(std::string(100 * 1024, 'x'))), Message::user("after")};
  EXPECT_EQ(json::value(to_wire_messages(large, transport::request_nodes())), json::value(to_wire_messages(large)));
}

// A resource that tells when its last user let it go.
class WatchedResource final : public pmr::memory_resource {
 public:
  explicit WatchedResource(bool& gone) : gone_(gone) {}
  ~WatchedResource() override { gone_ = true; }

 private:
  void* do_allocate(std::size_t size, std::size_t align) override { return nodes_.allocate(size, align); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const pmr::memory_resource& other) const noexcept override { return this == &other; }

  bool& gone_;
  json::monotonic_resource nodes_;
};

// The body is written when the call is made: what waits for the answer
// holds its text only, not the body or the storage its nodes came from.
TEST(WireMessages, AWholeAnswerRequestLetsItsBodyGoBeforeTheAnswer) {
  const openai::ChatCompletionsClient client(openai::Endpoint{"http://127.0.0.1:9/v1/chat/completions", {}, true}, {});
  bool gone = false;
  auto pending = client.create(json::object(
      {{"model", "m"}, {"messages", json::array{json::object{{"role", "user"}, {"content", "Hi"}}}}},
      json::make_shared_resource<WatchedResource>(gone)));
  EXPECT_TRUE(gone);
}

// A completion keeps nothing of the parsed body, which may live in a
// resource freed right after it was read.
TEST(WireMessages, CompletionOutlivesTheNodesOfItsBody) {
  std::optional<openai::ChatCompletion> completion;
  {
    json::monotonic_resource nodes;
    completion = openai::parse_completion(json::parse(
        R"({"id": "c1", "model": "m", "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hi",
            "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "f", "arguments": {"a": [1]}}}]},
            "finish_reason": "stop"}], "usage": {"prompt_tokens": 4, "completion_tokens": 2, "total_tokens": 6,
            "prompt_tokens_details": {"cached_tokens": 1}}})",
        &nodes));
  }
  EXPECT_EQ(completion->content, "Hi");
  EXPECT_EQ(completion->tool_calls.at(0).arguments, R"({"a":[1]})");
  ASSERT_TRUE(completion->usage);
  EXPECT_EQ(json::value(*completion->usage),
            json::parse(R"({"prompt_tokens": 4, "completion_tokens": 2, "total_tokens": 6,
                            "prompt_tokens_details": {"cached_tokens": 1}})"));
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
  output = to_lm_output(completion);
  ASSERT_EQ(output.tool_calls.size(), 1u);
  EXPECT_EQ(output.tool_calls[0].args, json::object{});
  EXPECT_EQ(output.tool_calls[0].arguments_error,
            "The model called tool 'broken' with arguments that are not a JSON object: {not json");
}

TEST(WireMessages, ArgumentsCutAtTheTokenLimitCarryTheReason) {
  struct Case {
    const char* finish_reason;
    const char* arguments;
    bool names_the_limit;
  } cases[] = {
      {"length", R"({"city": "Par)", true},
      {"tool_calls", R"({"city": "Par)", false},
      {"stop", "42", false},
  };
  for (const auto& c : cases) {
    openai::ChatCompletion completion;
    completion.finish_reason = c.finish_reason;
    completion.tool_calls = {{"call_1", "get_weather", c.arguments}};
    const auto output = to_lm_output(completion);
    ASSERT_TRUE(output.tool_calls.at(0).arguments_error) << c.arguments;
    const std::string& message = *output.tool_calls[0].arguments_error;
    EXPECT_NE(message.find("'get_weather'"), std::string::npos) << message;
    EXPECT_EQ(message.find("cut at the token limit (finish_reason 'length')") != std::string::npos,
              c.names_the_limit)
        << message;
  }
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
    text += acc.add(json::parse(chunk)).text;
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

std::vector<openai::StreamDelta> add_all(openai::StreamAccumulator& acc, std::initializer_list<const char*> chunks) {
  std::vector<openai::StreamDelta> deltas;
  for (const char* chunk : chunks) deltas.push_back(acc.add(json::parse(chunk)));
  return deltas;
}

TEST(StreamAccumulator, OnlyTheFirstChoiceMakesTheAnswer) {
  openai::StreamAccumulator acc;
  auto deltas = add_all(acc, {
      R"({"choices": [{"index": 0, "delta": {"role": "assistant", "content": "Yes"}}]})",
      R"({"choices": [{"index": 1, "delta": {"role": "assistant", "content": "No"}}]})",
      R"({"choices": [{"index": 1, "delta": {"tool_calls": [{"index": 0, "id": "call_x", "function": {"name": "f", "arguments": "{}"}}]}}]})",
      R"({"choices": [{"index": 0, "delta": {"content": "!"}}]})",
      R"({"choices": [{"index": 1, "delta": {}, "finish_reason": "tool_calls"}]})",
      R"({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})",
  });
  auto result = acc.result();
  EXPECT_EQ(result.content, "Yes!");
  EXPECT_TRUE(result.tool_calls.empty());
  EXPECT_EQ(result.finish_reason, "stop");
  EXPECT_EQ(deltas[1].text, "");
}

TEST(StreamAccumulator, RefusalPiecesAreHandedOutAsText) {
  openai::StreamAccumulator acc;
  auto deltas = add_all(acc, {
      R"({"choices": [{"index": 0, "delta": {"role": "assistant", "content": null, "refusal": ""}}]})",
      R"({"choices": [{"index": 0, "delta": {"refusal": "I can't"}}]})",
      R"({"choices": [{"index": 0, "delta": {"refusal": " help."}}]})",
  });
  EXPECT_EQ(deltas[1].text, "I can't");
  EXPECT_TRUE(deltas[1].refusal);
  EXPECT_EQ(deltas[2].text, " help.");
  EXPECT_EQ(acc.result().refusal, "I can't help.");
  EXPECT_FALSE(acc.result().content);
}

TEST(StreamAccumulator, ToolCallPiecesWithoutIndexAreJoinedByTheirId) {
  openai::StreamAccumulator acc;
  add_all(acc, {
      R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"id": "call_a", "function": {"name": "f", "arguments": ""}}]}}]})",
      R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"id": "call_a", "function": {"arguments": "{\"x\""}}]}}]})",
      R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"id": "call_a", "function": {"arguments": ": 1}"}}]}}]})",
      R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"id": "call_b", "function": {"name": "g", "arguments": "{\"y\""}}]}}]})",
      R"({"choices": [{"index": 0, "delta": {"tool_calls": [{"function": {"arguments": ": 2}"}}]}}]})",
  });
  auto calls = acc.result().tool_calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "call_a");
  EXPECT_EQ(calls[0].name, "f");
  EXPECT_EQ(calls[0].arguments, R"({"x": 1})");
  EXPECT_EQ(calls[1].id, "call_b");
  EXPECT_EQ(calls[1].arguments, R"({"y": 2})");
}

TEST(StreamAccumulator, ErrorRecordsKeepTheProviderCode) {
  struct Case {
    const char* record;
    int status;
    const char* code;
    const char* what;
  } cases[] = {
      {R"({"error": {"message": "Overloaded", "type": "server_error"}})", 0, "", "Overloaded"},
      {R"({"error": {"message": "Rate limit reached", "type": "requests", "code": "rate_limit_exceeded"}})", 0,
       "rate_limit_exceeded", "Rate limit reached"},
      {R"({"error": {"message": "Too many requests", "code": 429}})", 429, "", "Error code: 429 - Too many requests"},
      {R"({"error": "upstream closed"})", 0, "", "upstream closed"},
  };
  for (const auto& c : cases) {
    for (bool streamed : {true, false}) {
      try {
        openai::StreamAccumulator acc;
        if (streamed) {
          acc.add(json::parse(c.record));
        } else {
          openai::parse_completion(json::parse(c.record));
        }
        ADD_FAILURE() << c.record;
      } catch (const openai::ApiError& e) {
        EXPECT_EQ(e.status(), c.status) << c.record;
        EXPECT_EQ(e.code(), c.code) << c.record;
        EXPECT_EQ(std::string(e.what()), c.what) << c.record;
      }
    }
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

// A provider's message of megabytes goes no further than a few thousand
// characters, in every shape it comes in, and a key that echoes across the
// cut is redacted whole before the cut is made.
TEST(ApiError, AProviderMessageOfMegabytesIsRedactedThenCut) {
  const std::string key = "sk-echoed-0123456789abcdefghij";
  const common::ScopedSecret held(key);
  const std::string message = "Incorrect API key: " + std::string(3966, 'x') + key + std::string(2'000'000, 'y');
  const std::string quoted = json::serialize(json::value(message));
  const std::string huge_name = std::string(100'000, 'n');
  struct Case {
    int status;
    std::string body;  // an error record read from a refusal's body, or (status 0) from a stream
  } cases[] = {
      {401, R"({"error": {"message": )" + quoted + R"(, "type": ")" + huge_name + R"(", "code": ")" + huge_name + R"("}})"},
      {401, R"({"error": )" + quoted + "}"},
      {422, R"({"detail": )" + quoted + "}"},
      {0, R"({"error": {"message": )" + quoted + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    std::optional<openai::ApiError> error;
    if (c.status != 0) {
      error = openai::api_error_from_response(c.status, c.body);
    } else {
      try {
        openai::StreamAccumulator().add(json::parse(c.body));
      } catch (const openai::ApiError& e) {
        error = e;
      }
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(common::utf8_length(error->provider_message()), 4000u + 3);
    EXPECT_EQ(error->provider_message().substr(0, 19), "Incorrect API key: ");
    EXPECT_EQ(error->provider_message().substr(3985), "[redacted]yyyyy...");
    EXPECT_LT(std::string(error->what()).size(), 4100u);
    EXPECT_EQ(tarn_agents::testing::leaked_form(error->what(), key), "");
    EXPECT_LE(error->type().size(), 203u);
    EXPECT_LE(error->code().size(), 203u);
  }
}

}  // namespace
}  // namespace tarn_agents::tarn_inference
