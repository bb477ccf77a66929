// The agent configuration records: defaults, retained and dropped extras,
// validation errors naming the field, and the map form.

#include "tarn_agents/agent/types.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents {
namespace {

namespace json = boost::json;

// The field named by the validation error that `build` throws.
template <class F>
std::string failing_field(F&& build) {
  try {
    build();
  } catch (const common::ValidationError& error) {
    return error.field();
  }
  return "<no error>";
}

TEST(Vocabularies, MembersEqualTheirTexts) {
  EXPECT_EQ(credential_type_from_string("dict"), CredentialType::DICT);
  EXPECT_TRUE(CredentialType::DICT == "dict");
  EXPECT_TRUE(CredentialType::FILE == "file");
  EXPECT_TRUE(CredentialType::API_KEY == "api_key");
  EXPECT_FALSE(CredentialType::API_KEY == "API_KEY");
  EXPECT_THROW(credential_type_from_string("token"), common::ValueError);
  EXPECT_TRUE(StreamMode::VALUES == "values");
  EXPECT_TRUE(StreamMode::CUSTOM == "custom");
  EXPECT_EQ(stream_mode_from_string("custom"), StreamMode::CUSTOM);
  EXPECT_THROW(stream_mode_from_string("updates"), common::ValueError);
}

TEST(HttpxClientOptionsRecord, DefaultsWholeNumbersAndRetainedExtras) {
  const HttpxClientOptions defaults;
  EXPECT_EQ(defaults.to_map(), (json::object{{"timeout", 360.0}, {"trust_env", false}, {"follow_redirects", true}}));

  const auto options = HttpxClientOptions::from_json(json::object{{"timeout", 30}, {"verify", false}});
  EXPECT_DOUBLE_EQ(options.timeout, 30.0);
  EXPECT_EQ(options.to_map(),
            (json::object{{"timeout", 30.0}, {"trust_env", false}, {"follow_redirects", true}, {"verify", false}}));

  EXPECT_EQ(failing_field([] { HttpxClientOptions::from_json(json::object{{"timeout", json::array{1}}}); }), "timeout");
  EXPECT_EQ(failing_field([] { HttpxClientOptions::from_json(json::object{{"trust_env", "yes"}}); }), "trust_env");
}

TEST(A2AClientConfigRecord, DefaultsDroppedExtrasAndCards) {
  A2AClientConfig first;
  const A2AClientConfig second;
  EXPECT_FALSE(first.discovery_urls.has_value());
  ASSERT_TRUE(first.httpx_client_options.has_value());
  EXPECT_DOUBLE_EQ(first.httpx_client_options->timeout, 360.0);
  first.known_agents.emplace("x", a2a::AgentCard{});
  EXPECT_TRUE(second.known_agents.empty());

  const auto config = A2AClientConfig::from_json(json::object{
      {"discovery_urls", json::array{"http://127.0.0.1:8001"}},
      {"unknown_field", 1},
      {"httpx_client_options", json::object{{"timeout", 5}}},
  });
  EXPECT_EQ(*config.discovery_urls, std::vector<std::string>{"http://127.0.0.1:8001"});
  EXPECT_DOUBLE_EQ(config.httpx_client_options->timeout, 5.0);
  EXPECT_FALSE(config.to_map().contains("unknown_field"));

  EXPECT_EQ(failing_field([] { A2AClientConfig::from_json(json::object{{"discovery_urls", json::array{1}}}); }),
            "discovery_urls[0]");
  EXPECT_EQ(failing_field([] {
              A2AClientConfig::from_json(json::object{{"httpx_client_options", json::object{{"timeout", "x"}}}});
            }),
            "httpx_client_options.timeout");
}

TEST(AgentConfigRecord, EmptyRecordDumpsNothingWithoutNones) {
  const AgentConfig config;
  EXPECT_TRUE(config.to_map(DumpOptions{.exclude_none = true}).empty());
  const auto full = config.to_map();
  EXPECT_TRUE(full.contains("lm_retry_config"));
  EXPECT_TRUE(full.at("lm_name").is_null());
}

TEST(AgentConfigRecord, ValidatesFieldsAndRetainsExtras) {
  const auto config = AgentConfig::from_json(json::object{
      {"lm_credentials", json::object{{"access_key_id", "a"}}},
      {"lm_hyperparameters", json::object{{"temperature", 0.2}}},
      {"lm_retry_config", json::object{{"max_retries", 2}, {"timeout", 10}}},
      {"output_analytics", false},
  });
  EXPECT_TRUE(config->lm_credentials->is_object());
  EXPECT_EQ(std::get<tarn_core::RetryConfig>(config->lm_retry_config), (tarn_core::RetryConfig{2, 10.0}));
  EXPECT_EQ(config->extra.at("output_analytics"), json::value(false));
  EXPECT_EQ(AgentConfig::from_json(json::object{{"lm_credentials", "sk-1"}})->lm_credentials, json::value("sk-1"));

  const auto dumped = config->to_map(DumpOptions{.exclude_none = true, .exclude = {"lm_credentials"}});
  EXPECT_EQ(dumped, (json::object{{"lm_hyperparameters", json::object{{"temperature", 0.2}}},
                                  {"lm_retry_config", json::object{{"max_retries", 2}, {"timeout", 10.0}}},
                                  {"output_analytics", false}}));

  const struct {
    json::object fields;
    std::string field;
  } bad[] = {
      {{{"lm_credentials", 42}}, "lm_credentials"},
      {{{"lm_name", 1}}, "lm_name"},
      {{{"lm_hyperparameters", "hot"}}, "lm_hyperparameters"},
      {{{"lm_retry_config", json::object{{"max_retries", "x"}}}}, "lm_retry_config.max_retries"},
      {{{"default_hyperparameters", json::array{}}}, "default_hyperparameters"},
      {{{"tools", json::array{"search"}}}, "tools[0]"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(failing_field([&] { AgentConfig::from_json(c.fields); }), c.field);
  }
}

TEST(LangflowAgentConfigRecord, RequiresFlowIdAndIsABaseRecord) {
  EXPECT_EQ(failing_field([] { LangflowAgentConfig::from_json(json::object{{"base_url", "http://x"}}); }), "flow_id");
  EXPECT_EQ(failing_field([] { LangflowAgentConfig::from_json(json::object{{"flow_id", nullptr}}); }), "flow_id");
  const auto config = LangflowAgentConfig::from_json(json::object{{"flow_id", "f-1"}, {"extra_key", 1}});
  EXPECT_EQ(config->flow_id, "f-1");
  EXPECT_FALSE(config->base_url || config->api_key || config->httpx_client_options || config->tools ||
               config->default_hyperparameters);
  EXPECT_EQ(config->to_map(DumpOptions{.exclude_none = true}), (json::object{{"flow_id", "f-1"}, {"extra_key", 1}}));

  std::shared_ptr<BaseAgentConfig> as_base = config;
  EXPECT_NE(std::dynamic_pointer_cast<LangflowAgentConfig>(as_base), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<AgentConfig>(as_base), nullptr);
}

}  // namespace
}  // namespace tarn_agents
