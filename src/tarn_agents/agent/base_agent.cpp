// Construction of the base agent, configuration normalisation and MCP server
// registration.

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/agent/agent_operations.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

const tarn_core::RetryConfig& BaseAgent::DEFAULT_RETRY_CONFIG() {
  static const tarn_core::RetryConfig config{5, 240.0};
  return config;
}

const std::set<std::string, std::less<>>& BaseAgent::LM_EXCLUDE_FIELDS() {
  using Fields = std::set<std::string, std::less<>>;
  static const common::NoDestructor<Fields> fields(Fields{"lm_name", "lm_hyperparameters", "lm_provider", "lm_base_url",
                                                          "lm_api_key", "lm_credentials", "lm_retry_config"});
  return *fields;
}

const std::vector<std::pair<std::string, tarn_inference::ModelProvider>>& BaseAgent::CUSTOM_PROVIDERS() {
  static const common::NoDestructor<std::vector<std::pair<std::string, tarn_inference::ModelProvider>>> prefixes({
      {"openai-compatible/", tarn_inference::ModelProvider::OPENAI_COMPATIBLE},
      {"azure-openai/", tarn_inference::ModelProvider::AZURE_OPENAI},
  });
  return *prefixes;
}

BaseAgent::Prepared BaseAgent::prepare(const std::string& name, const BaseAgentOptions& options) {
  Prepared prepared;
  prepared.config = process_config(options.config, options.tools);
  const ToolList tools = options.tools.value_or(ToolList{});
  std::tie(prepared.lm_invoker, prepared.model) = process_model_parameter(name, options.model, tools, prepared.config);
  return prepared;
}

BaseAgent::BaseAgent(std::string name, std::string instruction, BaseAgentOptions options)
    : BaseAgent(prepare(name, options), std::move(name), std::move(instruction), std::move(options)) {}

BaseAgent::BaseAgent(Prepared prepared, std::string&& name, std::string&& instruction, BaseAgentOptions&& options)
    : AgentInterface(std::move(name), std::move(instruction), std::move(options.description),
                     std::move(prepared.lm_invoker), std::move(prepared.config), options.kwargs),
      model(std::move(prepared.model)),
      tools(options.tools && !options.tools->empty() ? std::move(*options.tools) : ToolList{}),
      tool_configs(options.tool_configs && !options.tool_configs->empty() ? std::move(*options.tool_configs)
                                                                          : json::object{}),
      name_preprocessor(get_name_preprocessor()) {}

BaseAgent::ConfigPtr BaseAgent::process_config(const ConfigArg& config, const std::optional<ToolList>& tools) {
  const bool has_tools = tools && !tools->empty();
  const auto& value = config.value();

  if (std::holds_alternative<std::monostate>(value)) {
    if (!has_tools) return nullptr;
    auto record = std::make_shared<AgentConfig>();
    record->tools = *tools;
    return record;
  }

  if (const auto* record = std::get_if<ConfigPtr>(&value)) {
    // The caller's own record is filled in and returned.
    if (has_tools && (!(*record)->tools || (*record)->tools->empty())) (*record)->tools = *tools;
    return *record;
  }

  if (const auto* mapping = std::get_if<json::object>(&value)) {
    json::object copy = *mapping;
    if (copy.contains("lm_hyperparameters") && !copy.contains("default_hyperparameters")) {
      // Copied out first: adding the new key may move the old one's value.
      json::value hyperparameters = copy.at("lm_hyperparameters");
      copy["default_hyperparameters"] = std::move(hyperparameters);
      copy.erase("lm_hyperparameters");
    }
    auto record = AgentConfig::from_json(copy);
    // A "tools" key counts even when its list is empty.
    if (has_tools && !copy.contains("tools")) record->tools = *tools;
    return record;
  }

  const auto& other = std::get<json::value>(value);
  throw common::TypeError("Config must be BaseAgentConfig, dict, or None, got <class '" + common::py_type_name(other) +
                          "'>");
}

void BaseAgent::add_mcp_server(const McpConfig& mcp_config) {
  ordo_core::TracedCall span(base_agent_operations().add_mcp_server);
  if (mcp_config.empty()) throw common::ValueError("MCP configuration must not be empty or None");
  for (const auto& [server_name, settings] : mcp_config) {
    const std::string server(server_name);
    if (this->mcp_config.contains(server_name)) {
      throw common::KeyError("Server '" + server + "' already exists in MCP configuration");
    }
    if (!settings.is_object()) {
      throw common::ValueError("Configuration for server '" + server + "' must be a dictionary");
    }
    if (settings.get_object().empty()) {
      throw common::ValueError("Configuration for server '" + server + "' must not be empty");
    }
  }
  // Copies of the settings: JSON maps are values here.
  for (const auto& [server_name, settings] : mcp_config) this->mcp_config[server_name] = settings;
}

}  // namespace tarn_agents
