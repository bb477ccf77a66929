#include "tarn_agents/config/langflow_agent_config.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace fields = record_fields;
namespace json = boost::json;

std::shared_ptr<LangflowAgentConfig> LangflowAgentConfig::from_json(const json::object& object) {
  const auto* flow_id = object.if_contains("flow_id");
  if (flow_id == nullptr) throw common::ValidationError("flow_id", "Field required");
  auto config = std::make_shared<LangflowAgentConfig>(fields::read_string(*flow_id, "flow_id"));
  config->read_fields(object);
  return config;
}

bool LangflowAgentConfig::read_field(std::string_view key, const json::value& value) {
  if (BaseAgentConfig::read_field(key, value)) return true;
  const std::string field(key);
  if (key == "flow_id") {
    flow_id = fields::read_string(value, field);
  } else if (key == "base_url") {
    base_url = fields::read_optional_string(value, field);
  } else if (key == "api_key") {
    api_key = fields::read_optional_string(value, field);
  } else if (key == "httpx_client_options") {
    if (value.is_null()) {
      httpx_client_options.reset();
    } else {
      httpx_client_options = HttpxClientOptions::from_json(value, field);
    }
  } else {
    return false;
  }
  return true;
}

void LangflowAgentConfig::dump_fields(json::object& out, const DumpOptions& options) const {
  BaseAgentConfig::dump_fields(out, options);
  fields::put(out, "flow_id", json::value(flow_id), options);
  fields::put(out, "base_url", base_url ? std::optional<json::value>(*base_url) : std::nullopt, options);
  fields::put(out, "api_key", api_key ? std::optional<json::value>(*api_key) : std::nullopt, options);
  std::optional<json::value> http;
  if (httpx_client_options) {
    http = json::value(httpx_client_options->to_map(DumpOptions{options.exclude_none, {}}));
  }
  fields::put(out, "httpx_client_options", std::move(http), options);
}

}  // namespace tarn_agents
