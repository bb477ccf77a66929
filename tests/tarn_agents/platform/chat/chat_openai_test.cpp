// ChatOpenAI against the local fake endpoint: the real client, real HTTP.

#include "tarn_agents/platform/chat/chat_openai.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/platform/tarn_inference/openai/detail/api_error.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;
using fake_openai::ScopedEnv;

class OpenAIChunkSink : public CallbackSink {
 public:
  void on_chat_model_stream(const MessagePtr& chunk) override { texts.push_back(chunk->text()); }
  std::vector<std::string> texts;
};

class ChatOpenAITest : public ::testing::Test {
 protected:
  void serve(const char* script) {
    server_ = std::make_unique<fake_openai::FakeOpenAIServer>(fake_openai::parse_script(json::parse(script)));
    server_->start();
    base_url_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", server_->base_url());
  }
  ToolPtr tool() {
    return StructuredTool::from_function(
        "search", "Searches the web", json::object{},
        [](json::object, const RunConfig&) -> aio::awaitable<ToolOutput> { co_return "results"; });
  }
  ScopedEnv key_{"OPENAI_API_KEY", "sk-chat"};
  std::unique_ptr<fake_openai::FakeOpenAIServer> server_;
  std::unique_ptr<ScopedEnv> base_url_;
};

TEST_F(ChatOpenAITest, BoundToolsAreOfferedAndTheAnswerCarriesCallsAndUsage) {
  serve(R"({"api_key": "sk-chat", "responses": [
    {"tool_calls": [{"name": "search", "arguments": {"q": "tarn"}, "id": "call_7"}],
     "usage": {"prompt_tokens": 9, "completion_tokens": 2}}]})");
  auto model = ChatOpenAI::create({.model = "gpt-4o", .temperature = 0.0});
  auto bound = model->bind_tools({tool()});
  EXPECT_TRUE(model->bound_tools().empty());

  auto answer = aio::run_blocking([&] { return bound->ainvoke({make_system_message("sys"), make_human_message("q?")}); });
  ASSERT_EQ(answer->tool_calls.size(), 1u);
  EXPECT_EQ(answer->tool_calls[0], (ToolCall{std::string("call_7"), "search", json::object{{"q", "tarn"}}}));
  EXPECT_EQ(json::value(*answer->usage_metadata),
            json::parse(R"({"input_tokens": 9, "output_tokens": 2, "total_tokens": 11})"));
  EXPECT_EQ(answer->response_metadata.at("finish_reason"), "tool_calls");
  EXPECT_EQ(answer->response_metadata.at("model_name"), "gpt-4o");

  auto requests = server_->requests();
  const auto& body = requests.at(0).body.as_object();
  EXPECT_EQ(body.at("temperature"), 0.0);
  EXPECT_EQ(body.at("tools").at(0).at("function").at("name"), "search");
  EXPECT_EQ(body.at("messages"), json::parse(R"([{"role": "system", "content": "sys"}, {"role": "user", "content": "q?"}])"));
}

TEST_F(ChatOpenAITest, ToolTurnsAreSentInTheWireForm) {
  serve(R"([{"reply": "done"}])");
  auto model = ChatOpenAI::create();
  Messages conversation{
      make_human_message("q?"),
      make_ai_message({.content = "", .tool_calls = {{std::string("call_1"), "search", json::object{{"q", "x"}}}}}),
      make_tool_message({.content = "results", .tool_call_id = "call_1"}),
  };
  auto answer = aio::run_blocking([&] { return model->ainvoke(conversation); });
  EXPECT_EQ(answer->text(), "done");
  auto requests = server_->requests();
  EXPECT_EQ(requests.at(0).body.at("messages"), json::parse(R"([
    {"role": "user", "content": "q?"},
    {"role": "assistant", "content": null, "tool_calls": [
      {"id": "call_1", "type": "function", "function": {"name": "search", "arguments": "{\"q\":\"x\"}"}}]},
    {"role": "tool", "tool_call_id": "call_1", "content": "results"}])"));
}

TEST_F(ChatOpenAITest, WithCallbacksTheAnswerStreamsAndIsJoined) {
  serve(R"([{"reply": "one two three", "usage": {"prompt_tokens": 1, "completion_tokens": 3}}])");
  auto model = ChatOpenAI::create();
  auto sink = std::make_shared<OpenAIChunkSink>();
  RunConfig config;
  config.callbacks = sink;
  auto answer = aio::run_blocking([&] { return model->ainvoke({make_human_message("count")}, config); });
  EXPECT_EQ(sink->texts, (std::vector<std::string>{"one ", "two ", "three", ""}));
  EXPECT_EQ(answer->text(), "one two three");
  EXPECT_EQ(answer->usage_metadata->at("total_tokens"), 4);
  EXPECT_EQ(answer->response_metadata.at("finish_reason"), "stop");
}

TEST_F(ChatOpenAITest, ProviderRefusalReachesTheCaller) {
  serve(R"([{"error": {"status": 400, "message": "Invalid 'messages': empty."}}])");
  auto model = ChatOpenAI::create();
  try {
    aio::run_blocking([&] { return model->ainvoke({make_human_message("x")}); });
    ADD_FAILURE();
  } catch (const common::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Error code: 400 - Invalid 'messages': empty.");
  }
}

TEST_F(ChatOpenAITest, AStreamAnsweredWithAWholeCompletionGivesThatAnswer) {
  serve(R"([{"body": {"id": "chatcmpl-1", "object": "chat.completion", "model": "gpt-4o",
    "choices": [{"index": 0, "message": {"role": "assistant", "content": "All at once."}, "finish_reason": "stop"}],
    "usage": {"prompt_tokens": 5, "completion_tokens": 3, "total_tokens": 8}}}])");
  auto model = ChatOpenAI::create();
  auto sink = std::make_shared<OpenAIChunkSink>();
  RunConfig config;
  config.callbacks = sink;
  auto answer = aio::run_blocking([&] { return model->ainvoke({make_human_message("hi")}, config); });
  EXPECT_EQ(answer->text(), "All at once.");
  EXPECT_EQ(sink->texts.front(), "All at once.");
  ASSERT_TRUE(answer->usage_metadata);
  EXPECT_EQ(answer->usage_metadata->at("total_tokens"), 8);
  EXPECT_EQ(answer->response_metadata.at("finish_reason"), "stop");
}

TEST_F(ChatOpenAITest, AnErrorBodyAnsweringAStreamReachesTheCaller) {
  serve(R"([{"body": {"error": {"message": "Upstream timed out", "type": "server_error", "code": "gateway_timeout"}}}])");
  auto model = ChatOpenAI::create();
  RunConfig config;
  config.callbacks = std::make_shared<OpenAIChunkSink>();
  try {
    aio::run_blocking([&] { return model->ainvoke({make_human_message("hi")}, config); });
    ADD_FAILURE();
  } catch (const tarn_inference::openai::ApiError& e) {
    EXPECT_EQ(std::string(e.what()), "Upstream timed out");
    EXPECT_EQ(e.code(), "gateway_timeout");
  }
}

TEST_F(ChatOpenAITest, AStreamedRefusalIsKeptApartFromTheContent) {
  serve(R"([{"events": [
    {"choices": [{"index": 0, "delta": {"role": "assistant", "content": null, "refusal": ""}}]},
    {"choices": [{"index": 0, "delta": {"refusal": "I can't help."}}]},
    {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]},
    "[DONE]"]}])");
  auto model = ChatOpenAI::create();
  RunConfig config;
  config.callbacks = std::make_shared<OpenAIChunkSink>();
  auto answer = aio::run_blocking([&] { return model->ainvoke({make_human_message("bad")}, config); });
  EXPECT_EQ(answer->text(), "");
  EXPECT_EQ(answer->additional_kwargs.at("refusal"), "I can't help.");
}

TEST_F(ChatOpenAITest, ToolChoiceIsSentOnlyWithBoundTools) {
  serve(R"({"loop": true, "responses": [{"reply": "ok"}]})");
  auto model = ChatOpenAI::create(
      {.model_kwargs = json::object{{"tool_choice", "required"}, {"parallel_tool_calls", false}}});
  auto bound = model->bind_tools({tool()});
  for (const auto& chat_model : {std::static_pointer_cast<BaseChatModel>(model), bound}) {
    aio::run_blocking([&] { return chat_model->ainvoke({make_human_message("hi")}); });
    auto body = server_->requests().back().body.as_object();
    bool with_tools = chat_model == bound;
    EXPECT_EQ(body.contains("tools"), with_tools);
    EXPECT_EQ(body.contains("tool_choice"), with_tools);
    EXPECT_EQ(body.contains("parallel_tool_calls"), with_tools);
  }
}

// Arguments that are no JSON object are not run: the call carries why, for
// the agent to answer the model with.
TEST(ChatOpenAICompletion, ToolArgumentsCutAtTheTokenLimitCarryTheReason) {
  tarn_inference::openai::ChatCompletion completion;
  completion.finish_reason = "length";
  completion.tool_calls = {{"call_1", "search", R"({"q": "ta)"}};
  MessagePtr answer = from_openai_completion(completion);
  ASSERT_EQ(answer->tool_calls.size(), 1u);
  const ToolCall& call = answer->tool_calls[0];
  EXPECT_EQ(call.args, json::object{});
  ASSERT_TRUE(call.arguments_error);
  EXPECT_NE(call.arguments_error->find("'search'"), std::string::npos) << *call.arguments_error;
  EXPECT_NE(call.arguments_error->find("cut at the token limit (finish_reason 'length')"), std::string::npos)
      << *call.arguments_error;
  // Kept through the record's JSON form (checkpoints).
  EXPECT_EQ(ToolCall::from_json(call.to_json()), call);
}

TEST(ChatOpenAI, MissingApiKeyIsRefusedAtConstruction) {
  ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
  EXPECT_THROW(ChatOpenAI::create(), common::ValueError);
  EXPECT_NO_THROW(ChatOpenAI::create({.api_key = std::string("sk-given")}));
}

}  // namespace
}  // namespace tarn_agents::chat
