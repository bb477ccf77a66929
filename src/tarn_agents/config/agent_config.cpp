#include "tarn_agents/config/agent_config.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace fields = record_fields;
namespace json = boost::json;

namespace {

std::optional<ToolList> read_tools(const json::value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) throw common::ValidationError("tools", "Input should be a valid list");
  if (!value.get_array().empty()) {
    throw common::ValidationError("tools[0]", "Input should be a tool object, not a JSON value");
  }
  return ToolList{};
}

tarn_core::RetryConfig read_retry_config(const json::value& value) {
  if (!value.is_object()) {
    throw common::ValidationError("lm_retry_config", "Input should be a valid dictionary or instance of RetryConfig");
  }
  try {
    return tarn_core::RetryConfig::from_json(value.get_object());
  } catch (const common::ValidationError& error) {
    throw common::ValidationError(fields::path_of("lm_retry_config", error.field()),
                                  std::string(error.what()).substr(error.field().empty() ? 0 : error.field().size() + 2));
  }
}

std::optional<json::value> object_value(const std::optional<json::object>& object) {
  if (!object) return std::nullopt;
  return json::value(*object);
}

std::optional<json::value> string_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return json::value(*text);
}

}  // namespace

std::shared_ptr<BaseAgentConfig> BaseAgentConfig::from_json(const json::object& object) {
  auto config = std::make_shared<BaseAgentConfig>();
  config->read_fields(object);
  return config;
}

void BaseAgentConfig::read_fields(const json::object& object) {
  for (const auto& [key, value] : object) {
    if (!read_field(key, value)) extra[key] = value;
  }
}

bool BaseAgentConfig::read_field(std::string_view key, const json::value& value) {
  if (key == "tools") {
    tools = read_tools(value);
  } else if (key == "default_hyperparameters") {
    default_hyperparameters = fields::read_optional_object(value, "default_hyperparameters");
  } else {
    return false;
  }
  return true;
}

void BaseAgentConfig::dump_fields(json::object& out, const DumpOptions& options) const {
  fields::put(out, "default_hyperparameters", object_value(default_hyperparameters), options);
}

json::object BaseAgentConfig::to_map(const DumpOptions& options) const {
  json::object out;
  dump_fields(out, options);
  for (const auto& [key, value] : extra) {
    fields::put(out, key, value.is_null() ? std::nullopt : std::optional<json::value>(value), options);
  }
  return out;
}

std::shared_ptr<AgentConfig> AgentConfig::from_json(const json::object& object) {
  auto config = std::make_shared<AgentConfig>();
  config->read_fields(object);
  return config;
}

bool AgentConfig::read_field(std::string_view key, const json::value& value) {
  if (BaseAgentConfig::read_field(key, value)) return true;
  const std::string field(key);
  if (key == "lm_name") {
    lm_name = fields::read_optional_string(value, field);
  } else if (key == "lm_hyperparameters") {
    lm_hyperparameters = fields::read_optional_object(value, field);
  } else if (key == "lm_provider") {
    lm_provider = fields::read_optional_string(value, field);
  } else if (key == "lm_base_url") {
    lm_base_url = fields::read_optional_string(value, field);
  } else if (key == "lm_api_key") {
    lm_api_key = fields::read_optional_string(value, field);
  } else if (key == "lm_credentials") {
    if (value.is_null()) {
      lm_credentials.reset();
    } else if (value.is_string() || value.is_object()) {
      lm_credentials = value;
    } else {
      throw common::ValidationError(field, "Input should be a valid string or a valid dictionary");
    }
  } else if (key == "lm_retry_config") {
    if (value.is_null()) {
      lm_retry_config = std::monostate{};
    } else {
      lm_retry_config = read_retry_config(value);
    }
  } else {
    return false;
  }
  return true;
}

void AgentConfig::dump_fields(json::object& out, const DumpOptions& options) const {
  BaseAgentConfig::dump_fields(out, options);
  fields::put(out, "lm_name", string_value(lm_name), options);
  fields::put(out, "lm_hyperparameters", object_value(lm_hyperparameters), options);
  fields::put(out, "lm_provider", string_value(lm_provider), options);
  fields::put(out, "lm_base_url", string_value(lm_base_url), options);
  fields::put(out, "lm_api_key", string_value(lm_api_key), options);
  fields::put(out, "lm_credentials", lm_credentials && !lm_credentials->is_null() ? lm_credentials : std::nullopt,
              options);
  std::optional<json::value> retry;
  if (const auto* config = std::get_if<tarn_core::RetryConfig>(&lm_retry_config)) retry = json::value(config->to_json());
  if (const auto* map = std::get_if<json::object>(&lm_retry_config)) retry = json::value(*map);
  fields::put(out, "lm_retry_config", std::move(retry), options);
}

}  // namespace tarn_agents
