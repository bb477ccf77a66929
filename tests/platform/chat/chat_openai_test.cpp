// ChatOpenAI against the local fake endpoint: the real client, real HTTP.

#include "chat/chat_openai.hpp"

#include "aio/run.hpp"
#include "chat/structured_tool.hpp"
#include "common/errors.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace chat {
namespace {

namespace json = boost::json;
using fake_openai::ScopedEnv;

class ChunkSink : public CallbackSink {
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
  auto sink = std::make_shared<ChunkSink>();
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

TEST(ChatOpenAI, MissingApiKeyIsRefusedAtConstruction) {
  ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
  EXPECT_THROW(ChatOpenAI::create(), common::ValueError);
  EXPECT_NO_THROW(ChatOpenAI::create({.api_key = std::string("sk-given")}));
}

}  // namespace
}  // namespace chat
