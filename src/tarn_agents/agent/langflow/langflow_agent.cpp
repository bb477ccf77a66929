// Construction of the Langflow agent, its session ids, the plain runs, the
// refused registrations and the health check.

#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/agent/langflow/detail/langflow_agent_logger.hpp"
#include "tarn_agents/clients/langflow/client.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace json = boost::json;

namespace tarn_agents {
namespace {

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

std::shared_ptr<LangflowAgentConfig> new_record(const std::string& flow_id, const std::optional<std::string>& base_url,
                                                const std::optional<std::string>& api_key) {
  auto record = std::make_shared<LangflowAgentConfig>(flow_id);
  record->base_url = base_url;
  record->api_key = api_key;
  return record;
}

// The reply at "outputs"[0]."outputs"[0]."results"."message"."text".
const json::value& reply_text(const json::value& response) {
  const json::value* at = &response;
  std::string path;
  auto key = [&](std::string_view name) {
    const auto* object = at->if_object();
    if (!object)
      throw common::TypeError("expected a JSON object at " + (path.empty() ? std::string("the reply") : path) +
                              ", got " + common::py_type_name(*at));
    at = object->if_contains(name);
    if (!at) throw common::KeyError("'" + std::string(name) + "'");
    if (!path.empty()) path += '.';
    path += name;
  };
  auto first = [&] {
    const auto* array = at->if_array();
    if (!array || array->empty())
      throw common::ValueError("expected a non-empty list at " + path + ", got " +
                               (array ? std::string("an empty list") : common::py_type_name(*at)));
    at = &array->front();
    path += "[0]";
  };
  key("outputs");
  first();
  key("outputs");
  first();
  key("results");
  key("message");
  key("text");
  return *at;
}

}  // namespace

std::shared_ptr<LangflowAgentConfig> LangflowAgent::_create_or_update_config(const std::string& flow_id,
                                                                             const std::optional<std::string>& base_url,
                                                                             const std::optional<std::string>& api_key,
                                                                             const ConfigArg& config) {
  const auto& given = config.value();
  if (const auto* mapping = std::get_if<json::object>(&given)) {
    json::object copy = *mapping;
    copy["flow_id"] = flow_id;
    auto take = [&copy](const char* name, const std::optional<std::string>& argument) {
      if (non_empty(argument)) {
        copy[name] = *argument;
      } else if (!copy.contains(name)) {
        copy[name] = nullptr;
      }
    };
    take("base_url", base_url);
    take("api_key", api_key);
    return LangflowAgentConfig::from_json(copy);
  }
  if (const auto* record = std::get_if<std::shared_ptr<BaseAgentConfig>>(&given)) {
    if (auto langflow = std::dynamic_pointer_cast<LangflowAgentConfig>(*record)) {
      if (!flow_id.empty()) langflow->flow_id = flow_id;
      if (non_empty(base_url)) langflow->base_url = base_url;
      if (non_empty(api_key)) langflow->api_key = api_key;
      return langflow;
    }
  }
  return new_record(flow_id, base_url, api_key);
}

LangflowAgent::LangflowAgent(std::string name, std::string instruction, std::string flow_id,
                             LangflowAgentOptions options)
    : LangflowAgent(std::move(name), std::move(instruction), std::move(options),
                    _create_or_update_config(flow_id, options.base_url, options.api_key, options.config)) {}

LangflowAgent::LangflowAgent(std::string&& name, std::string&& instruction, LangflowAgentOptions&& options,
                             std::shared_ptr<LangflowAgentConfig> record)
    : BaseAgent(std::move(name), std::move(instruction),
                BaseAgentOptions{.description = std::move(options.description),
                                 .model = nullptr,
                                 .tools = std::nullopt,
                                 .config = record,
                                 .tool_configs = std::nullopt,
                                 .kwargs = std::move(options.kwargs)}),
      langflow_config(record),
      flow_id(record->flow_id),
      api_client(std::make_shared<LangflowApiClient>(record)) {
  langflow_agent_logger().info("Initialized LangflowAgent '" + this->name + "' for flow " + flow_id);
}

std::string LangflowAgent::log_prefix() const { return "Agent '" + name + "': "; }

json::value LangflowAgent::_get_or_create_session(const RunArgs& args) const {
  json::value thread_id;
  if (args.configurable) {
    const auto* configurable = args.configurable->if_object();
    if (!configurable)
      throw common::TypeError("configurable must be a mapping, got " + common::py_type_name(*args.configurable));
    if (const auto* given = configurable->if_contains("thread_id")) thread_id = *given;
  }
  if (common::is_truthy(thread_id)) {
    langflow_agent_logger().debug("Using thread_id as session_id: " + common::py_str(thread_id));
    return thread_id;
  }
  std::string session_id = common::uuid4();
  langflow_agent_logger().debug("Generated new session_id: " + session_id);
  return json::value(session_id);
}

json::object LangflowAgent::client_kwargs(const RunArgs& args) {
  json::object kwargs;
  if (args.configurable) kwargs["configurable"] = *args.configurable;
  if (args.metadata) kwargs["metadata"] = *args.metadata;
  if (args.memory_user_id) kwargs["memory_user_id"] = *args.memory_user_id;
  if (args.session_id) kwargs["session_id"] = *args.session_id;
  if (args.user_id) kwargs["user_id"] = *args.user_id;
  if (args.app_name) kwargs["app_name"] = *args.app_name;
  for (const auto& [key, value] : args.extra) kwargs[key] = value;
  return kwargs;
}

aio::awaitable<AgentRunResult> LangflowAgent::arun(std::string query, RunArgs args) {
  json::value reply;
  std::exception_ptr failure;
  try {
    json::value session_id = _get_or_create_session(args);
    langflow_agent_logger().debug(log_prefix() + "Executing flow " + flow_id + " with session " +
                                  common::py_str(session_id));
    json::value response = co_await api_client->call_flow(std::move(query), session_id, client_kwargs(args));
    reply = reply_text(response);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    aio::rethrow_if_cancelled(failure);
    const std::string error = common::exception_message(failure);
    langflow_agent_logger().error(log_prefix() + "Error during execution: " + error);
    throw common::RuntimeError(log_prefix() + "Execution failed: " + error, failure);
  }
  AgentRunResult result;
  result.set("output", std::move(reply));
  co_return result;
}

AgentRunResult LangflowAgent::run(std::string query, RunArgs args) {
  try {
    if (aio::in_library_loop()) {
      langflow_agent_logger().warning(log_prefix() +
                                      "Cannot use sync 'run' from within async context. Use 'arun' instead.");
      throw common::RuntimeError(log_prefix() + "sync 'run' cannot be called from within an async context");
    }
    return aio::run_blocking([&] { return arun(query, args); });
  } catch (const common::RuntimeError& e) {
    throw common::RuntimeError(log_prefix() + "Error in sync 'run'. Original: " + e.what(), std::current_exception());
  }
}

void LangflowAgent::register_a2a_agents(const std::vector<a2a::AgentCard>&) {
  langflow_agent_logger().warning(log_prefix() + "A2A agent registration not supported for Langflow agents");
  throw common::NotImplementedError("Langflow agents don't support A2A agent registration");
}

void LangflowAgent::add_mcp_server(const McpConfig&) {
  langflow_agent_logger().warning(log_prefix() + "MCP server configuration not supported for Langflow agents");
  throw common::NotImplementedError("Langflow agents don't support MCP servers");
}

aio::awaitable<bool> LangflowAgent::health_check() const {
  bool healthy = false;
  std::exception_ptr failure;
  try {
    healthy = co_await api_client->health_check();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    aio::rethrow_if_cancelled(failure);
    langflow_agent_logger().warning(log_prefix() + "Health check failed: " + common::exception_message(failure));
  }
  co_return healthy;
}

}  // namespace tarn_agents
