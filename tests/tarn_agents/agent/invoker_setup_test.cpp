// What the inference library's builder receives for a model identifier: the
// identifier, the credentials and the invoker configuration; the custom
// provider forms; and the wrapped errors.

#include "agent_fixtures.hpp"

#include "support/log_capture.hpp"
#include "support/scoped_environment.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>

namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using namespace tarn_agents::testing;
using tarn_inference::ModelId;
using tarn_inference::ModelProvider;

// The message of the error nested in a stored error; empty when none is.
std::string nested_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& nested) {
    return common::exception_message(nested.nested_ptr());
  } catch (...) {
    return {};
  }
}

class InvokerSetupTest : public ::testing::Test {
 protected:
  InvokerSetupTest() : log_("tarn_agents.agent.base_agent") {
    env_.set("OPENAI_API_KEY", "env-openai");
    env_.set("OPENAI_COMPATIBLE_API_KEY", "env-compatible");
  }
  tarn_agents::testing::ScopedEnvironment env_;

  const BuilderCall& only_call() const {
    EXPECT_EQ(builder_.calls.size(), 1u);
    return builder_.calls.front();
  }

  RecordingBuilder builder_;
  LogCapture log_;
};

const tarn_core::RetryConfig DEFAULT_RETRY{5, 240.0};

TEST_F(InvokerSetupTest, PlainIdentifierWithoutConfiguration) {
  const TestAgent agent("weather", "i", {.model = "openai/gpt-4o-mini"});
  const auto& call = only_call();
  EXPECT_EQ(call.model_id, tarn_inference::ModelIdInput(std::string("openai/gpt-4o-mini")));
  EXPECT_EQ(call.credentials, tarn_inference::Credentials(std::string("env-openai")));
  EXPECT_EQ(call.config.values, (json::object{{"output_analytics", true}}));
  EXPECT_EQ(call.config.retry_config, DEFAULT_RETRY);
  EXPECT_TRUE(call.config.tools.empty());
  EXPECT_NE(agent.lm_invoker, nullptr);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(agent.model));
  EXPECT_EQ(log_.records().front(),
            (LogLine{"INFO", "Agent 'weather': Building LM Invoker from model identifier: openai/gpt-4o-mini"}));
}

TEST_F(InvokerSetupTest, ConfigurationFieldsHyperparametersRetryAndTools) {
  auto config = AgentConfig::from_json(json::object{
      {"lm_name", "ignored"},
      {"lm_provider", "ignored"},
      {"lm_api_key", nullptr},
      {"lm_hyperparameters", json::object{{"temperature", 0.0}}},
      {"default_hyperparameters", json::object{{"temperature", 1.0}}},
      {"output_analytics", false},
      {"team", "blue"},
  });
  config->lm_credentials = json::value("sk-config");
  // A map assigned after construction is made into retry settings.
  config->lm_retry_config = json::object{{"max_retries", 2}, {"timeout", 30}};
  config->tools = tools_named({"record_tool"});
  const auto agent_tools = tools_named({"agent_tool"});

  const TestAgent agent("a", "i", {.model = "openai/gpt-4o", .tools = agent_tools, .config = config});
  const auto& call = only_call();
  EXPECT_EQ(call.credentials, tarn_inference::Credentials(std::string("sk-config")));
  EXPECT_EQ(call.config.values, (json::object{{"default_hyperparameters", json::object{{"temperature", 0.0}}},
                                              {"output_analytics", false},
                                              {"team", "blue"}}));
  EXPECT_EQ(call.config.retry_config, (tarn_core::RetryConfig{2, 30.0}));
  EXPECT_EQ(call.config.tools, agent_tools);
}

TEST_F(InvokerSetupTest, RecordToolsReachTheInvokerWhenTheAgentHasNone) {
  auto config = std::make_shared<AgentConfig>();
  config->tools = tools_named({"record_tool"});
  config->lm_retry_config = tarn_core::RetryConfig{1, 5.0};
  const TestAgent agent("a", "i", {.model = "openai/gpt-4o", .config = config});
  EXPECT_EQ(only_call().config.tools, *config->tools);
  EXPECT_EQ(only_call().config.retry_config, (tarn_core::RetryConfig{1, 5.0}));
  EXPECT_TRUE(agent.tools.empty());
}

TEST_F(InvokerSetupTest, CustomProviderIdentifiers) {
  auto config = std::make_shared<AgentConfig>();
  config->lm_base_url = "https://api.deepseek.com/v1";
  config->lm_credentials = json::value("");

  // Unparsable after the prefix: completed from the base address; the empty
  // key from the configuration reaches the builder as given.
  TestAgent("a", "i", {.model = "openai-compatible/deepseek-chat", .config = config});
  EXPECT_EQ(builder_.calls.back().model_id,
            tarn_inference::ModelIdInput(
                ModelId{ModelProvider::OPENAI_COMPATIBLE, "deepseek-chat", "https://api.deepseek.com/v1"}));
  EXPECT_EQ(builder_.calls.back().credentials, tarn_inference::Credentials(std::string("")));

  // Parsable: the parsed identifier; no credentials in the configuration, so
  // the environment is asked.
  TestAgent("a", "i", {.model = "azure-openai/https://x.openai.azure.com:gpt-4o", .config = json::object{}});
  EXPECT_EQ(builder_.calls.back().model_id,
            tarn_inference::ModelIdInput(ModelId::from_string("azure-openai/https://x.openai.azure.com:gpt-4o")));

  // Another letter case, or a parsed identifier, is no custom form.
  TestAgent("a", "i", {.model = "OpenAI-compatible/m"});
  EXPECT_EQ(builder_.calls.back().model_id, tarn_inference::ModelIdInput(std::string("OpenAI-compatible/m")));
  const ModelId parsed{ModelProvider::OPENAI_COMPATIBLE, "m", "http://localhost:1/v1"};
  TestAgent("a", "i", {.model = parsed});
  EXPECT_EQ(builder_.calls.back().model_id, tarn_inference::ModelIdInput(parsed));
  EXPECT_EQ(builder_.calls.back().credentials, tarn_inference::Credentials(std::string("env-compatible")));
}

TEST_F(InvokerSetupTest, FailuresAreLoggedAndWrapped) {
  const auto plain = std::make_shared<BaseAgentConfig>();
  const auto without_url = std::make_shared<AgentConfig>();
  const struct {
    std::string model;
    ConfigArg config;
    std::string error;
    // The start of the parse error that the value error carries; empty when
    // it carries none.
    std::string parse_error;
  } cases[] = {
      {"openai-compatible/m", {}, "AgentConfig is required for model 'openai-compatible/m'", ""},
      {"azure-openai/m", plain, "AgentConfig is required for model 'azure-openai/m'", ""},
      {"openai-compatible/m", without_url, "lm_base_url in AgentConfig is required for model 'openai-compatible/m'",
       "Invalid model id 'openai-compatible/m'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    log_.clear();
    try {
      TestAgent("agent", "i", {.model = c.model, .config = c.config});
      ADD_FAILURE() << "no error";
    } catch (const common::RuntimeError& error) {
      EXPECT_EQ(error.what(), "Failed to build LM Invoker from model '" + c.model + "': " + c.error);
      ASSERT_NE(error.cause(), nullptr);
      EXPECT_THROW(std::rethrow_exception(error.cause()), common::ValueError);
      EXPECT_TRUE(nested_message(error.cause()).starts_with(c.parse_error)) << nested_message(error.cause());
      EXPECT_EQ(nested_message(error.cause()).empty(), c.parse_error.empty());
    }
    EXPECT_EQ(log_.records().back(),
              (LogLine{"ERROR", "Agent 'agent': Failed to build LM Invoker from " + c.model + ": " + c.error}));
  }
  EXPECT_TRUE(builder_.calls.empty());
}

TEST_F(InvokerSetupTest, ModelsThatBuildNothing) {
  const auto invoker = std::make_shared<FakeInvoker>(ModelId{ModelProvider::OPENAI, "gpt-4o", ""});
  const TestAgent with_invoker("a", "i", {.model = invoker});
  EXPECT_EQ(with_invoker.lm_invoker, invoker);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(with_invoker.model));

  const auto chat_model = std::make_shared<ChatOpenAI>();
  const TestAgent with_chat_model("a", "i", {.model = chat_model});
  EXPECT_EQ(with_chat_model.lm_invoker, nullptr);
  EXPECT_EQ(std::get<chat::ChatModelPtr>(with_chat_model.model), chat_model);

  log_.clear();
  const TestAgent with_number("a", "i", {.model = ModelArg(json::value(3))});
  EXPECT_EQ(std::get<json::value>(with_number.model), json::value(3));
  EXPECT_EQ(log_.records(), (std::vector<LogLine>{{"DEBUG", "Agent 'a': Using provided model of type: <class 'int'>"}}));

  log_.clear();
  const TestAgent without("a", "i");
  EXPECT_EQ(log_.records(), (std::vector<LogLine>{{"DEBUG", "Agent 'a': No model provided"}}));
  EXPECT_TRUE(builder_.calls.empty());
}

TEST(InvokerSetup, IdentifierThatDoesNotParseIsWrapped) {
  // The library's own builder refuses the identifier.
  try {
    testing::TestAgent("a", "i", {.model = "no-provider-here"});
    FAIL() << "no error";
  } catch (const common::RuntimeError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to build LM Invoker from model 'no-provider-here': "))
        << error.what();
    EXPECT_THROW(std::rethrow_exception(error.cause()), common::ValueError);
  }
}

}  // namespace
}  // namespace tarn_agents
