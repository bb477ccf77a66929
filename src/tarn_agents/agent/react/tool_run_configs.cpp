// The run configuration each tool call receives: the graph's configuration
// with the tool's effective metadata (agent defaults, request metadata and
// per-tool records in five layers), the tool-output manager and call id, and
// the parent step id of the call.

#include "tarn_agents/agent/react/tool_run_configs.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/agent/react/thread_id_lookup.hpp"

#include "tarn_agents/agent/react/detail/react_log.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using react_detail::agent_prefix;
using react_detail::logger;

namespace {

void copy_entries(json::object& target, const json::object& source) {
  for (const auto& [key, value] : source) target[key] = value;
}

// The state metadata when it is a non-empty map.
const json::object* request_metadata(const graph::Value* metadata) {
  const auto* map = metadata ? metadata->get_if<json::object>() : nullptr;
  return map && !map->empty() ? map : nullptr;
}

}  // namespace

chat::RunConfig ToolRunConfigs::create_enhanced_tool_config(const chat::RunConfig& config,
                                                            const graph::State& state, const std::string& tool_name,
                                                            const std::string& tool_call_id) const {
  chat::RunConfig copy = config;
  return create_enhanced_tool_config(std::move(copy), state, tool_name, tool_call_id);
}

chat::RunConfig ToolRunConfigs::create_enhanced_tool_config(chat::RunConfig&& config, const graph::State& state,
                                                            const std::string& tool_name,
                                                            const std::string& tool_call_id) const {
  enhance_tool_config(config, state, tool_name, tool_call_id);
  return std::move(config);
}

void ToolRunConfigs::enhance_tool_config(chat::RunConfig& config, const graph::State& state,
                                         const std::string& tool_name, const std::string& tool_call_id) const {
  // Everything is read from the configuration as it came before any of it
  // is written: the thread is looked up in the caller's configuration, not
  // in the tool's.
  json::object effective_metadata = effective_tool_metadata(state, tool_name);
  // The parent step is known only while a streaming run tracks the thread;
  // failing to find it leaves the configuration as it is. While no run
  // tracks anything, the thread is not looked up when the lookup would not
  // even log.
  std::optional<std::string> parent_step_id;
  if (!agent_.step_book().empty() || !ThreadIdLookup::reads_config_alone(config)) {
    try {
      const std::string thread_id = agent_.thread_ids().for_run(config, state);
      parent_step_id = agent_.tool_parent_step_id(thread_id, tool_call_id);
    } catch (...) {
      aio::rethrow_if_cancelled();
    }
  }
  copy_entries(config.metadata, effective_metadata);
  if (std::shared_ptr<ToolOutputManager> manager = active_tool_output_manager(agent_.tool_output_manager, state)) {
    config.objects[std::string(TOOL_OUTPUT_MANAGER_KEY)] = manager;
    config.objects[std::string(CALL_ID_KEY)] = tool_call_id;
  }
  if (parent_step_id && !parent_step_id->empty()) {
    config.objects[std::string(PARENT_STEP_ID_KEY)] = *parent_step_id;
    config.configurable[PARENT_STEP_ID_KEY] = *parent_step_id;
  }
}

chat::RunConfig ToolRunConfigs::create_tool_config(const chat::RunConfig& base_config,
                                                         const graph::State& state,
                                                         const std::string& tool_name) const {
  chat::RunConfig tool_config = base_config;
  copy_entries(tool_config.metadata, effective_tool_metadata(state, tool_name));
  return tool_config;
}

json::object ToolRunConfigs::effective_tool_metadata(const graph::State& state, const std::string& tool_name) const {
  const graph::Value* metadata = state.find("metadata");
  // Without defaults of the agent or metadata of the request, there is none.
  if (agent_.tool_configs.empty() && !request_metadata(metadata)) return {};
  json::object effective_metadata;
  if (!tool_name.empty()) {
    effective_metadata = resolve_tool_metadata(tool_name, metadata);
  } else if (const auto* map = metadata ? metadata->get_if<json::object>() : nullptr) {
    effective_metadata = *map;
  }
  if (!effective_metadata.empty() && logger().is_enabled_for(logkit::DEBUG))
    logger().debug(agent_prefix(agent_.name) + "Passing metadata to tool '" + tool_name +
                   "': " + common::py_str(effective_metadata));
  return effective_metadata;
}

json::object ToolRunConfigs::resolve_tool_metadata(const std::string& tool_name,
                                                         const graph::Value* metadata) const {
  json::object effective_metadata;
  apply_agent_defaults(effective_metadata, tool_name);
  apply_global_metadata(effective_metadata, metadata);
  apply_per_tool_metadata(effective_metadata, tool_name, metadata);
  return effective_metadata;
}

void ToolRunConfigs::apply_agent_defaults(json::object& effective_metadata, const std::string& tool_name) const {
  for (const auto& [key, value] : agent_.tool_configs) {
    if (key != TOOL_CONFIGS_KEY && !value.is_object()) effective_metadata[key] = value;
  }
  if (const auto* direct = agent_.tool_configs.if_contains(tool_name); direct && direct->is_object())
    copy_entries(effective_metadata, direct->get_object());
  if (const auto* nested = agent_.tool_configs.if_contains(TOOL_CONFIGS_KEY); nested && nested->is_object()) {
    json::object by_tool = sanitize_tool_names_map(nested->get_object());
    if (const auto* own = by_tool.if_contains(tool_name); own && own->is_object())
      copy_entries(effective_metadata, own->get_object());
  }
}

void ToolRunConfigs::apply_global_metadata(json::object& effective_metadata,
                                                 const graph::Value* metadata) const {
  const json::object* request = request_metadata(metadata);
  if (!request) return;
  for (const auto& [key, value] : *request) {
    if (key != TOOL_CONFIGS_KEY) effective_metadata[key] = value;
  }
}

void ToolRunConfigs::apply_per_tool_metadata(json::object& effective_metadata, const std::string& tool_name,
                                                   const graph::Value* metadata) const {
  const json::object* request = request_metadata(metadata);
  if (!request) return;
  const auto* per_tool = request->if_contains(TOOL_CONFIGS_KEY);
  if (!per_tool || !per_tool->is_object()) return;
  json::object by_tool = sanitize_tool_names_map(per_tool->get_object());
  if (const auto* own = by_tool.if_contains(tool_name); own && own->is_object())
    copy_entries(effective_metadata, own->get_object());
}

json::object ToolRunConfigs::sanitize_tool_names_map(const json::object& tools_map) const {
  json::object sanitized;
  for (const auto& [key, value] : tools_map) sanitized[agent_.name_preprocessor->sanitize_tool_name(std::string(key))] = value;
  return sanitized;
}

}  // namespace tarn_agents
