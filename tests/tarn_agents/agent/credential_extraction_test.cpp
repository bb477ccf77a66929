// Where an agent's credentials come from: the configuration's lm_credentials
// (key, file path or map, told apart by content), the deprecated lm_api_key
// with its warning, or the provider's environment variable.

#include "agent_fixtures.hpp"

#include "support/scoped_environment.hpp"

#include "tarn_agents/platform/common/deprecation.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using testing::TestAgent;
using tarn_inference::Credentials;

class CredentialExtractionTest : public ::testing::Test {
 protected:
  CredentialExtractionTest()
      : warnings_sink_([this](const std::string& message) { warnings_.push_back(message); }) {
    env_.set("OPENAI_API_KEY", "env-key");
  }
  tarn_agents::testing::ScopedEnvironment env_;

  static std::shared_ptr<AgentConfig> config_with(std::optional<json::value> credentials,
                                                  std::optional<std::string> api_key = std::nullopt) {
    auto config = std::make_shared<AgentConfig>();
    config->lm_credentials = std::move(credentials);
    config->lm_api_key = std::move(api_key);
    return config;
  }

  std::vector<std::string> warnings_;
  common::ScopedDeprecationSink warnings_sink_;
};

const std::string MODEL = "openai/gpt-4o";

json::value text(const std::string& value) { return json::string(value); }

TEST_F(CredentialExtractionTest, PrecedenceOfConfigurationAndEnvironment) {
  const struct {
    std::string what;
    std::shared_ptr<BaseAgentConfig> config;
    Credentials expected;
    std::size_t warnings;
  } cases[] = {
      {"map wins over key", config_with(json::object{{"api_key", "k"}}, "old"), json::object{{"api_key", "k"}}, 0},
      {"deprecated key", config_with(std::nullopt, "old-key"), std::string("old-key"), 1},
      {"spaces kept", config_with(json::value("  sk-1 ")), std::string("  sk-1 "), 0},
      {"number assigned later", config_with(json::value(42)), std::string("42"), 0},
      {"empty text asks the environment", config_with(json::value("")), std::string("env-key"), 0},
      {"empty map asks the environment", config_with(json::object{}), std::string("env-key"), 0},
      {"empty key asks the environment", config_with(std::nullopt, ""), std::string("env-key"), 0},
      {"neither field", std::make_shared<AgentConfig>(), std::string("env-key"), 0},
      {"no configuration", nullptr, std::string("env-key"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    warnings_.clear();
    EXPECT_EQ(TestAgent::get_credentials(MODEL, c.config), c.expected);
    EXPECT_EQ(warnings_.size(), c.warnings);
  }
  EXPECT_EQ(warnings_.size(), 0u);
  TestAgent::get_credentials(MODEL, config_with(std::nullopt, "old-key"));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_.front(),
            "The lm_api_key is deprecated as of version 0.5.0. Use lm_credentials instead which supports "
            "auto-detection of API keys, file paths, and dictionary credentials.");
}

TEST_F(CredentialExtractionTest, PlainRecordsCarryTheFieldsAsExtras) {
  const auto plain = BaseAgentConfig::from_json(json::object{{"lm_api_key", "extra-key"}});
  EXPECT_EQ(TestAgent::get_credentials(MODEL, plain), Credentials(std::string("extra-key")));
  EXPECT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(TestAgent::get_credentials(MODEL, std::make_shared<BaseAgentConfig>()),
            Credentials(std::string("env-key")));
  env_.unset("OPENAI_API_KEY");
  EXPECT_EQ(TestAgent::get_credentials(MODEL, nullptr), Credentials(std::monostate{}));
}

TEST_F(CredentialExtractionTest, KindDetectionByContent) {
  const auto directory = std::filesystem::temp_directory_path() / ("cred_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const auto file = directory / "service-account.json";
  std::ofstream(file) << "{}";

  const struct {
    json::value raw;
    CredentialType type;
    Credentials value;
  } cases[] = {
      {json::object{{"access_key_id", "a"}}, CredentialType::DICT, json::object{{"access_key_id", "a"}}},
      {text(file.string()), CredentialType::FILE, file.string()},
      {text(directory.string()), CredentialType::FILE, directory.string()},
      {text((directory / "missing.json").string()), CredentialType::API_KEY, (directory / "missing.json").string()},
      {text(" " + file.string()), CredentialType::API_KEY, " " + file.string()},  // never trimmed
      {text("   "), CredentialType::API_KEY, std::string("   ")},
      {text("\u3000"), CredentialType::API_KEY, std::string("\u3000")},
      {text(std::string("bad\0path", 8)), CredentialType::API_KEY, std::string("bad\0path", 8)},
      {7, CredentialType::API_KEY, std::string("7")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.raw));
    const auto [type, value] = TestAgent::auto_detect_credential_type(c.raw);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(value, c.value);
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace tarn_agents
