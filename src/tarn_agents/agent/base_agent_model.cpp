// The model argument: an invoker is used as given, a model identifier is
// built into an invoker through the inference library (credentials, retry
// settings, tools and hyperparameters prepared here), anything else is kept
// as the agent's model object.

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/agent/detail/base_agent_logger.hpp"
#include "tarn_agents/platform/common/class_name.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include <exception>

namespace tarn_agents {

namespace json = boost::json;
using base_agent_detail::logger;
using tarn_inference::LMInvokerConfig;
using tarn_inference::ModelId;

namespace {

std::string model_text(const tarn_inference::ModelIdInput& model) {
  if (const auto* text = std::get_if<std::string>(&model)) return *text;
  return std::get<ModelId>(model).to_string();
}

}  // namespace

std::optional<tarn_core::RetryConfig> BaseAgent::extract_retry_config(const ConfigPtr& config, bool use_default) {
  if (const auto agent_config = std::dynamic_pointer_cast<AgentConfig>(config)) {
    const auto& retry = agent_config->lm_retry_config;
    if (const auto* settings = std::get_if<tarn_core::RetryConfig>(&retry)) return *settings;
    // A map assigned after the record was built becomes RetryConfig here.
    if (const auto* map = std::get_if<json::object>(&retry); map && !map->empty()) {
      return tarn_core::RetryConfig::from_json(*map);
    }
  }
  if (use_default) return DEFAULT_RETRY_CONFIG();
  return std::nullopt;
}

LMInvokerConfig BaseAgent::update_config_with_tools(const ToolList& tools, const ConfigPtr& config) {
  LMInvokerConfig invoker_config;
  if (config) {
    invoker_config.values = config->to_map(DumpOptions{.exclude_none = true, .exclude = {LM_EXCLUDE_FIELDS().begin(),
                                                                                         LM_EXCLUDE_FIELDS().end()}});
    if (const auto agent_config = std::dynamic_pointer_cast<AgentConfig>(config);
        agent_config && agent_config->lm_hyperparameters && !agent_config->lm_hyperparameters->empty()) {
      invoker_config.values["default_hyperparameters"] = *agent_config->lm_hyperparameters;
    }
    // The record's own tools, unless the agent's tools replace them.
    if (config->tools) invoker_config.tools = *config->tools;
  }
  // Retry settings and tool objects travel as fields of their own; a value of
  // the same name from the record would only shadow them.
  invoker_config.values.erase("retry_config");
  invoker_config.retry_config = extract_retry_config(config);
  if (!tools.empty()) invoker_config.tools = tools;
  return invoker_config;
}

LMInvokerConfig BaseAgent::finalize_lm_invoker_config(const ToolList& tools, const ConfigPtr& config) {
  LMInvokerConfig invoker_config = update_config_with_tools(tools, config);
  if (!invoker_config.values.contains(OUTPUT_ANALYTICS_KEY)) invoker_config.values[OUTPUT_ANALYTICS_KEY] = true;
  return invoker_config;
}

std::tuple<BaseAgent::ModelIdInput, BaseAgent::Credentials, LMInvokerConfig> BaseAgent::setup_lm_invoker_param(
    const ModelIdInput& model, const ToolList& tools, const ConfigPtr& config) {
  ModelIdInput model_id = model;
  Credentials credentials;
  bool custom_provider = false;

  // Only texts are matched against the custom prefixes, case-sensitively.
  if (const auto* text = std::get_if<std::string>(&model)) {
    for (const auto& [prefix, provider] : CUSTOM_PROVIDERS()) {
      if (!text->starts_with(prefix)) continue;
      custom_provider = true;
      const auto agent_config = std::dynamic_pointer_cast<AgentConfig>(config);
      if (!agent_config) throw common::ValueError("AgentConfig is required for model '" + *text + "'");
      try {
        model_id = ModelId::from_string(*text);
      } catch (const common::ValueError&) {
        if (!agent_config->lm_base_url || agent_config->lm_base_url->empty()) {
          // The parse error stays reachable as the nested cause.
          std::throw_with_nested(
              common::ValueError("lm_base_url in AgentConfig is required for model '" + *text + "'"));
        }
        model_id = ModelId{provider, text->substr(prefix.size()), *agent_config->lm_base_url};
      }
      credentials = extract_credentials_from_config(config).second;
      break;
    }
  }

  // For a custom provider an empty text from the configuration counts as given.
  if (!custom_provider || std::holds_alternative<std::monostate>(credentials)) {
    credentials = get_credentials(model_id, config);
  }
  return {std::move(model_id), std::move(credentials), finalize_lm_invoker_config(tools, config)};
}

std::pair<tarn_inference::LMInvokerPtr, ModelObject> BaseAgent::process_model_parameter(const std::string& agent_name,
                                                                                       const ModelArg& model,
                                                                                       const ToolList& tools,
                                                                                       const ConfigPtr& config) {
  const std::string prefix = "Agent '" + agent_name + "': ";
  const auto& value = model.value();

  if (const auto* invoker = std::get_if<tarn_inference::LMInvokerPtr>(&value)) {
    logger().debug(prefix + "Using provided LM Invoker: " + common::class_name_of(**invoker));
    return {*invoker, std::monostate{}};
  }

  if (std::holds_alternative<std::string>(value) || std::holds_alternative<ModelId>(value)) {
    const ModelIdInput identifier = std::holds_alternative<std::string>(value)
                                        ? ModelIdInput(std::get<std::string>(value))
                                        : ModelIdInput(std::get<ModelId>(value));
    const std::string text = model_text(identifier);
    logger().info(prefix + "Building LM Invoker from model identifier: " + text);
    try {
      auto [model_id, credentials, invoker_config] = setup_lm_invoker_param(identifier, tools, config);
      return {tarn_inference::build_lm_invoker(model_id, credentials, invoker_config), std::monostate{}};
    } catch (...) {
      const auto error = std::current_exception();
      const std::string reason = common::exception_message(error);
      logger().error(prefix + "Failed to build LM Invoker from " + text + ": " + reason);
      throw common::RuntimeError("Failed to build LM Invoker from model '" + text + "': " + reason, error);
    }
  }

  if (const auto* chat_model = std::get_if<chat::ChatModelPtr>(&value)) {
    logger().debug(prefix + "Using provided LangChain model: " + common::class_name_of(**chat_model));
    return {nullptr, *chat_model};
  }

  if (std::holds_alternative<std::monostate>(value)) {
    logger().debug(prefix + "No model provided");
    return {nullptr, std::monostate{}};
  }

  const auto& other = std::get<json::value>(value);
  logger().debug(prefix + "Using provided model of type: <class '" + common::py_type_name(other) + "'>");
  return {nullptr, other};
}

}  // namespace tarn_agents
