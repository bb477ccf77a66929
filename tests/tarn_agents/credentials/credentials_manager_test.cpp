// Credentials by model: explicit values, the provider's environment variable
// (read on every call), the OpenAI-compatible service keys, and the log lines
// of every shortfall.

#include "tarn_agents/credentials/credentials_manager.hpp"

#include "support/log_capture.hpp"
#include "support/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents {
namespace {

using tarn_inference::ModelId;
using tarn_inference::ModelProvider;
using testing::LogCapture;
using testing::LogLine;

const char* const VARIABLES[] = {"OPENAI_API_KEY",           "ANTHROPIC_API_KEY", "AZURE_OPENAI_API_KEY",
                                 "OPENAI_COMPATIBLE_API_KEY", "DEEPSEEK_API_KEY",  "GROQ_DEEPSEEK_API_KEY",
                                 "DEEPINFRA_API_KEY",         "TOGETHER_API_KEY"};

// The cases change VARIABLES alone, which the fixture gives back.
class CredentialsManagerTest : public ::testing::Test {
 protected:
  CredentialsManagerTest() : log_("tarn_agents.credentials.manager") {
    // Each variable holds its own name, so a result tells which was read.
    for (const char* name : VARIABLES) env_.set(name, name);
  }
  testing::ScopedEnvironment env_;
  LogCapture log_;
};

ModelId compatible(const std::string& path) { return ModelId{ModelProvider::OPENAI_COMPATIBLE, "m", path}; }

TEST_F(CredentialsManagerTest, ProviderVariablesAndCompatibleServiceKeys) {
  const struct {
    CredentialsManager::Model model;
    std::string variable;
  } cases[] = {
      {std::string("openai/gpt-4o-mini"), "OPENAI_API_KEY"},
      {std::string("anthropic/claude-3-5-sonnet"), "ANTHROPIC_API_KEY"},
      {ModelId{ModelProvider::AZURE_OPENAI, "dep", "https://x.openai.azure.com"}, "AZURE_OPENAI_API_KEY"},
      {compatible("https://api.groq.com/openai/v1"), "GROQ_DEEPSEEK_API_KEY"},
      {compatible("https://groq.example/deepseek"), "DEEPSEEK_API_KEY"},  // "deepseek" is tried first
      {compatible("https://api.deepinfra.com/v1"), "DEEPINFRA_API_KEY"},
      {compatible("https://api.together.xyz/v1"), "TOGETHER_API_KEY"},
      {compatible("https://api.Groq.com/v1"), "OPENAI_COMPATIBLE_API_KEY"},  // case-sensitive
      {compatible(""), "OPENAI_COMPATIBLE_API_KEY"},
      {std::string("openai-compatible/https://api.deepseek.com/v1:deepseek-chat"), "DEEPSEEK_API_KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    EXPECT_EQ(CredentialsManager::get_credentials(c.model), c.variable);
  }
  log_.clear();
  EXPECT_EQ(CredentialsManager::get_credentials(std::string("openai/gpt-4o")), "OPENAI_API_KEY");
  EXPECT_EQ(log_.records(), (std::vector<LogLine>{
                              {"INFO", "Using credentials for openai from environment variable 'OPENAI_API_KEY'."}}));
}

TEST_F(CredentialsManagerTest, ExplicitCredentialsWinAndEmptyOnesDoNot) {
  EXPECT_EQ(CredentialsManager::get_credentials(std::string("not a model"), std::string(" sk-1 ")), " sk-1 ");
  EXPECT_EQ(log_.records(), (std::vector<LogLine>{{"DEBUG", "Using explicitly provided credentials."}}));
  EXPECT_EQ(CredentialsManager::get_credentials(std::string("openai/gpt-4o"), std::string("")), "OPENAI_API_KEY");
}

TEST_F(CredentialsManagerTest, EnvironmentIsReadOnEveryCall) {
  env_.set("OPENAI_API_KEY", "first");
  EXPECT_EQ(CredentialsManager::get_credentials(std::string("openai/gpt-4o")), "first");
  env_.set("OPENAI_API_KEY", "second");
  EXPECT_EQ(CredentialsManager::get_credentials(std::string("openai/gpt-4o")), "second");
}

TEST_F(CredentialsManagerTest, ShortfallsGiveNoneWithTheirLogLines) {
  const std::string unmapped =
      "Provider 'google' identified, but no known environment variable mapping in CredentialsManager.";
  const struct {
    std::string what;
    std::function<std::optional<std::string>()> call;
    std::vector<LogLine> lines;
  } cases[] = {
      {"unmapped provider", [] { return CredentialsManager::get_credentials(std::string("google/gemini-1.5-pro")); },
       {{"INFO", unmapped}, {"INFO", unmapped}}},
      {"unset variable",
       [] {
         unsetenv("ANTHROPIC_API_KEY");
         return CredentialsManager::get_credentials(std::string("anthropic/claude"));
       },
       {{"WARNING", "Environment variable 'ANTHROPIC_API_KEY' not found for anthropic."}}},
      {"empty variable",
       [] {
         setenv("OPENAI_API_KEY", "", 1);
         return CredentialsManager::get_credentials(std::string("openai/gpt-4o"));
       },
       {{"WARNING", "Environment variable 'OPENAI_API_KEY' not found for openai."}}},
      {"unparsable text", [] { return CredentialsManager::get_credentials(std::string("gpt-4o")); },
       {{"WARNING", "Could not parse provider from model string: gpt-4o"}}},
      {"unexpected type", [] { return CredentialsManager::get_credentials(boost::json::value(42)); },
       {{"WARNING", "Unexpected model type: <class 'int'>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    EXPECT_EQ(c.call(), std::nullopt);
    EXPECT_EQ(log_.records(), c.lines);
  }
}

}  // namespace
}  // namespace tarn_agents
