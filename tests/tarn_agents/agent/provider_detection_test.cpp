// Which provider an agent's model belongs to and the name rules it selects.

#include "agent_fixtures.hpp"

#include "tarn_agents/utils/name_preprocessor/openai_name_preprocessor.hpp"

#include <gtest/gtest.h>

namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using namespace tarn_agents::testing;
using tarn_inference::ModelId;
using tarn_inference::ModelProvider;

bool uses_openai_rules(const BaseAgent& agent) {
  return dynamic_cast<const OpenAINamePreprocessor*>(&agent.name_preprocessor->preprocessor()) != nullptr;
}

TEST(ProviderDetection, InvokerChatModelOrNothing) {
  const struct {
    std::string what;
    ModelArg model;
    std::string provider;
    bool openai_rules;
  } cases[] = {
      {"no model", {}, "unknown", false},
      {"openai invoker", std::make_shared<FakeInvoker>(ModelId{ModelProvider::OPENAI, "gpt-4o", ""}), "openai", true},
      {"compatible invoker",
       std::make_shared<FakeInvoker>(ModelId{ModelProvider::OPENAI_COMPATIBLE, "m", "http://h/v1"}),
       "openai-compatible", true},
      {"anthropic invoker", std::make_shared<FakeInvoker>(ModelId{ModelProvider::ANTHROPIC, "claude", ""}),
       "anthropic", false},
      {"ChatOpenAI", std::make_shared<ChatOpenAI>(), "openai", true},
      {"vertex before anthropic", std::make_shared<VertexAnthropicChat>(), "google", false},
      {"anthropic class", std::make_shared<MyAnthropicModel>(), "anthropic", false},
      {"no keyword", std::make_shared<PlainModel>(), "unknown", false},
      {"a number", ModelArg(json::value(42)), "unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestAgent agent("agent", "i", {.model = c.model});
    EXPECT_EQ(agent.model_provider(), c.provider);
    EXPECT_EQ(uses_openai_rules(agent), c.openai_rules);
  }
}

TEST(ProviderDetection, ModelTexts) {
  const struct {
    std::string model;
    std::string provider;
  } cases[] = {
      {"gemini-1.5-pro", "google"}, {"Google/gemini", "google"}, {"OpenAI/gpt-4o", "OpenAI"},
      {"openai/gpt-4o", "openai"},  {"gpt-4o", "gpt-4o"},        {"a/b/c", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TestAgent::detect_provider_from_string(c.model), c.provider) << c.model;
  EXPECT_EQ(TestAgent::detect_provider_from_class("ChatGoogleGenerativeAI"), "google");
  EXPECT_EQ(TestAgent::detect_provider_from_class("AzureChatOpenAI"), "openai");
}

TEST(ProviderDetection, ReadAfreshButRulesStayFixed) {
  TestAgent agent("agent", "i", {.model = std::make_shared<ChatOpenAI>()});
  EXPECT_TRUE(uses_openai_rules(agent));
  // A subclass storing a model name after construction, as an ADK agent does.
  agent.model = json::value("gemini-2.0-flash");
  EXPECT_EQ(agent.model_provider(), "google");
  EXPECT_TRUE(uses_openai_rules(agent));
  agent.lm_invoker = std::make_shared<FakeInvoker>(ModelId{ModelProvider::OPENAI, "gpt-4o", ""});
  EXPECT_EQ(agent.model_provider(), "openai");
  EXPECT_EQ(agent.get_name_preprocessor()->provider(), "openai");
}

}  // namespace
}  // namespace tarn_agents
