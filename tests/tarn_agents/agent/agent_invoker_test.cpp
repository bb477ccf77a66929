// An agent built from a model identifier talks to a local Chat Completions
// endpoint through the library's own builder: credentials from the
// configuration or the environment, the agent's tools and hyperparameters in
// the requests, the default retry settings on a rate-limited call.

#include "agent_fixtures.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/platform/tarn_inference/openai/detail/api_error.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace tarn_core = tarn_agents::tarn_core;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using fake_openai::ScopedEnv;
using tarn_inference::LMOutput;
using tarn_inference::Message;

chat::ToolPtr weather_tool() {
  return chat::StructuredTool::from_function(
      "get_weather", "Current weather of a city",
      json::object{{"type", "object"}, {"properties", json::object{{"city", json::object{{"type", "string"}}}}}},
      [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> { co_return "Sunny"; });
}

class AgentInvokerTest : public ::testing::Test {
 protected:
  void serve(const char* script) {
    server_ = std::make_unique<fake_openai::FakeOpenAIServer>(fake_openai::parse_script(json::parse(script)));
    server_->start();
    base_url_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", server_->base_url());
  }
  LMOutput invoke(BaseAgent& agent, std::vector<Message> messages) {
    auto result = aio::run_blocking([&] { return agent.lm_invoker->invoke(messages); });
    return std::get<LMOutput>(result);
  }

  std::unique_ptr<fake_openai::FakeOpenAIServer> server_;
  std::unique_ptr<ScopedEnv> base_url_;
  ScopedEnv api_key_{"OPENAI_API_KEY", "sk-env"};
};

TEST_F(AgentInvokerTest, ToolCallThenTextWithConfiguredCredentials) {
  serve(R"({"api_key": "sk-config", "responses": [
    {"tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}, "id": "call_1"}],
     "usage": {"prompt_tokens": 12, "completion_tokens": 4}},
    {"reply": "Sunny in Paris.", "usage": {"prompt_tokens": 20, "completion_tokens": 6}}]})");
  testing::TestAgent agent("weather", "Answer about the weather.",
                           {.model = "openai/gpt-4o-mini",
                            .tools = ToolList{weather_tool()},
                            .config = json::object{{"lm_credentials", "sk-config"},
                                                   {"lm_hyperparameters", json::object{{"temperature", 0.3}}}}});
  EXPECT_EQ(agent.model_provider(), "openai");
  EXPECT_EQ(agent.lm_invoker->retry_config(), (tarn_core::RetryConfig{5, 240.0}));

  const auto call_turn = invoke(agent, {Message::user("Weather in Paris?")});
  ASSERT_EQ(call_turn.tool_calls.size(), 1u);
  EXPECT_EQ(call_turn.tool_calls[0].name, "get_weather");
  EXPECT_EQ(call_turn.token_usage, (tarn_inference::TokenUsage{12, 4}));
  const auto answer = invoke(agent, {Message::user("Weather in Paris?"), Message::assistant(call_turn.tool_calls),
                                     Message::user(std::vector<tarn_inference::ToolResult>{{"call_1", "Sunny"}})});
  EXPECT_EQ(answer.response, "Sunny in Paris.");
  EXPECT_EQ(answer.token_usage, (tarn_inference::TokenUsage{20, 6}));

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.get("authorization"), "Bearer sk-config");
  const auto& body = requests[0].body.as_object();
  EXPECT_EQ(body.at("model"), "gpt-4o-mini");
  EXPECT_EQ(body.at("temperature"), 0.3);
  EXPECT_EQ(body.at("tools").as_array().at(0).at("function").at("name"), "get_weather");
}

TEST_F(AgentInvokerTest, EnvironmentKeyAndARetriedRateLimit) {
  serve(R"({"api_key": "sk-env", "responses": [
    {"error": {"status": 429, "message": "Rate limit reached"}, "headers": {"retry-after-ms": "1"}},
    {"reply": "finally"}]})");
  testing::TestAgent agent("a", "i", {.model = "openai/gpt-4o-mini"});
  EXPECT_EQ(invoke(agent, {Message::user("hi")}).response, "finally");
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(AgentInvokerTest, AWrongKeySurfacesTheProviderMessage) {
  serve(R"({"api_key": "sk-right", "responses": [{"reply": "never"}]})");
  testing::TestAgent agent("a", "i", {.model = "openai/gpt-4o-mini"});
  try {
    invoke(agent, {Message::user("hi")});
    ADD_FAILURE() << "no error";
  } catch (const tarn_inference::openai::ApiError& error) {
    EXPECT_EQ(error.status(), 401);
    EXPECT_NE(std::string(error.what()).find("Incorrect API key"), std::string::npos) << error.what();
  }
  EXPECT_EQ(server_->requests().size(), 1u);
}

}  // namespace
}  // namespace tarn_agents
