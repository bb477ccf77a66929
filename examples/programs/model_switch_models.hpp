#pragma once
// The model-switch console's models: the ten selectable identifiers, in the
// order the selection dialogue numbers them, and the configuration record
// each one is built with, read from the environment once; plus the reading
// of a selection number and the text form of a run result.

#include "tarn_agents/config/agent_config.hpp"
#include "tarn_agents/types/run_args.hpp"

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <boost/json.hpp>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::examples {

inline std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

struct ModelSwitchModels {
  std::vector<std::string> ids;
  std::map<std::string, std::shared_ptr<AgentConfig>> configs;

  // The record for `model_id`, or none when it has no entry.
  std::shared_ptr<AgentConfig> config_of(const std::string& model_id) const {
    auto found = configs.find(model_id);
    return found == configs.end() ? nullptr : found->second;
  }

  static ModelSwitchModels from_environment() {
    // The endpoints named in the identifiers; each variable only moves one.
    const auto deepinfra = env_value("DEEPINFRA_BASE_URL").value_or("https://api.deepinfra.com/v1/openai");
    const auto self_hosted = env_value("SELF_HOSTED_LLM_BASE_URL").value_or("https://llm.self-hosted.example/v1/");
    const auto azure = env_value("AZURE_OPENAI_ENDPOINT").value_or("https://your-resource.openai.azure.com");
    const auto deployment = env_value("AZURE_OPENAI_DEPLOYMENT").value_or("gpt-4.1");
    const auto deepinfra_key = env_value("DEEPINFRA_API_KEY");

    ModelSwitchModels models;
    models.ids = {
        "openai/gpt-4.1",
        "google/gemini-2.5-flash",
        "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0",
        "google/gemini-2.5-pro",
        "openai-compatible/" + deepinfra + ":Qwen/Qwen3-30B-A3B",
        "openai-compatible/" + deepinfra + ":deepseek-ai/DeepSeek-V3",
        "openai-compatible/" + deepinfra + ":deepseek-ai/DeepSeek-R1-0528",
        "openai-compatible/" + self_hosted + ":Qwen/Qwen3-32B-AWQ",
        "openai-compatible/Qwen/Qwen3-30B-A3B",
        "azure-openai/" + azure + ":" + deployment,
    };
    const auto record = [](auto fill) {
      auto config = std::make_shared<AgentConfig>();
      fill(*config);
      return config;
    };
    const auto deepinfra_record = [&] {
      return record([&](AgentConfig& c) {
        c.lm_base_url = deepinfra;
        c.lm_api_key = deepinfra_key;
      });
    };
    auto& configs = models.configs;
    configs[models.ids[0]] = record([](AgentConfig& c) {
      c.lm_hyperparameters = boost::json::object{{"temperature", 1.0}};
    });
    configs[models.ids[2]] = record([](AgentConfig& c) {
      c.lm_credentials = boost::json::object{
          {"access_key_id", env_value("BEDROCK_ACCESS_KEY_ID").value_or("your-aws-access-key-id")},
          {"secret_access_key", env_value("BEDROCK_SECRET_ACCESS_KEY").value_or("your-aws-secret-access-key")}};
      c.lm_hyperparameters = boost::json::object{{"temperature", 0.7}, {"maxTokens", 1000}};
    });
    configs[models.ids[3]] = record([](AgentConfig& c) {
      c.lm_credentials =
          boost::json::value(env_value("GOOGLE_VERTEX_AI_CREDENTIAL_PATH").value_or("/path/to/service-account.json"));
      c.lm_hyperparameters = boost::json::object{{"temperature", 0.7}};
    });
    for (int i : {4, 5, 6, 8}) configs[models.ids[static_cast<std::size_t>(i)]] = deepinfra_record();
    configs[models.ids[7]] = record([&](AgentConfig& c) {
      c.lm_base_url = self_hosted;
      c.lm_hyperparameters = boost::json::object{{"temperature", 1.0}};
    });
    configs[models.ids[9]] = record([&](AgentConfig& c) { c.lm_base_url = azure; });
    return models;
  }
};

// A selection number: an optional sign and decimal digits. `in_range` is
// false for a number too large to be any entry's.
struct SelectionNumber {
  long long value = 0;
  bool in_range = true;
};

// The number `text` spells, or none when it is not an integer.
inline std::optional<SelectionNumber> parse_selection_number(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  SelectionNumber number;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    if (number.value > 1'000'000) {
      number.in_range = false;  // far past every entry; keep checking the digits
    } else {
      number.value = number.value * 10 + (text[i] - '0');
    }
  }
  if (negative) number.value = -number.value;
  return number;
}

namespace model_switch_detail {

inline boost::json::value text_form_value(const graph::Value& value);

inline boost::json::object state_record(const graph::State& state) {
  boost::json::object record;
  for (const auto& [key, value] : state) record[key] = text_form_value(value);
  return record;
}

// JSON values as they are, messages as their dictionary forms, nested
// states as records; anything else by its kind.
inline boost::json::value text_form_value(const graph::Value& value) {
  if (const auto* json = value.get_if<boost::json::value>()) return *json;
  if (const auto* messages = value.get_if<chat::Messages>()) {
    boost::json::array forms;
    for (const auto& message : *messages) forms.push_back(message ? chat::to_json(*message) : boost::json::value());
    return forms;
  }
  if (const auto* state = value.get_if<graph::State>()) return state_record(*state);
  return boost::json::string("<object>");
}

}  // namespace model_switch_detail

// The text form of a whole run result, the console's reply when the answer
// is not a non-empty text.
inline std::string result_text(const AgentRunResult& result) {
  return common::py_repr(model_switch_detail::state_record(result));
}

}  // namespace tarn_agents::examples
