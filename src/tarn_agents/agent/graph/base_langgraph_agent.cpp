// Construction of a graph agent, the operation mode, tool resolution with
// configuration injection, and graph building.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <array>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent_detail::agent_prefix;
using graph_agent_detail::error_message;
using graph_agent_detail::logger;

BaseAgentOptions BaseLangGraphAgent::base_options(const BaseLangGraphAgentOptions& options) {
  // The five arguments forwarded by name cannot come a second time among
  // the further keyword arguments.
  static constexpr std::array<std::string_view, 5> FORWARDED{"name", "instruction", "description", "model", "tools"};
  for (auto key : FORWARDED) {
    if (options.kwargs.contains(key))
      throw common::TypeError("BaseAgent() got multiple values for keyword argument '" + std::string(key) + "'");
  }
  BaseAgentOptions base;
  base.description = options.description;
  base.model = options.model;
  if (options.tools && !options.tools->empty()) base.tools = *options.tools;  // a list of the agent's own
  base.config = options.config;
  base.tool_configs = options.tool_configs;
  base.kwargs = options.kwargs;
  return base;
}

BaseLangGraphAgent::BaseLangGraphAgent(std::string name, std::string instruction, BaseLangGraphAgentOptions options)
    : BaseAgent(std::move(name), std::move(instruction), base_options(options)),
      state_schema(std::move(options.state_schema)),
      thread_id_key(std::move(options.thread_id_key)),
      event_emitter(std::move(options.event_emitter)),
      checkpointer(std::move(options.checkpointer)),
      construction_kwargs_(std::move(options.kwargs)) {}

void BaseLangGraphAgent::_finish_construction() {
  if (construction_finished_) throw common::RuntimeError(agent_prefix(name) + "construction was already finished");
  _mem0_client = nullptr;
  memory = nullptr;
  _initialize_memory_from_kwargs(name, construction_kwargs_);
  a2a_tool_manager = std::make_shared<A2AToolManager>();
  delegation_tool_manager = std::make_shared<DelegationToolManager>(&sub_agent_);
  std::lock_guard lock(_tools_mutex);
  regular_tools = _resolve_and_validate_tools();
  mcp_tools.clear();
  resolved_tools = regular_tools;
  _compiled_graph = _build_and_compile_graph();
  construction_kwargs_.clear();
  construction_finished_ = true;
}

void BaseLangGraphAgent::set_operation_mode(std::string_view mode, aio::Context& context) const {
  if (mode != "parallel" && mode != "sequential") {
    throw common::ValueError("Invalid operation mode: " + std::string(mode) +
                             ". Must be 'parallel' or 'sequential'");
  }
  OPERATION_MODE_CVAR.set(context, std::string(mode));
}

graph::CompiledStateGraph BaseLangGraphAgent::current_graph() const {
  std::lock_guard lock(_tools_mutex);
  if (_compiled_graph.empty()) {
    throw common::RuntimeError(agent_prefix(name) +
                               "the graph has not been built: the subclass's constructor must end with "
                               "_finish_construction()");
  }
  return _compiled_graph;
}

ToolList BaseLangGraphAgent::current_resolved_tools() const {
  std::lock_guard lock(_tools_mutex);
  return resolved_tools;
}

std::optional<std::string> BaseLangGraphAgent::tool_parent_step_id(const std::string& thread_id,
                                                                   const std::string& tool_call_id) const {
  return step_book_.tool_parent_step(thread_id, tool_call_id);
}

// ---- tool resolution ----

ToolList BaseLangGraphAgent::_resolve_and_validate_tools() {
  ToolList accepted;
  for (const auto& tool : tools) {
    // A tool list can hold nothing but tools, and none.
    if (!tool) {
      logger().warning(agent_prefix(name) + "Tool None is not a LangChain BaseTool, skipping");
      continue;
    }
    _configure_injected_tool(tool);
    accepted.push_back(tool);
  }
  logger().info(agent_prefix(name) + "Resolved " + std::to_string(accepted.size()) + " regular tools for LangGraph");
  return accepted;
}

void BaseLangGraphAgent::_configure_injected_tool(const AgentTool& tool) {
  if (!_should_auto_inject_config(tool)) return;
  _auto_inject_config_capabilities(tool);
  _apply_agent_config_to_tool(tool);
}

bool BaseLangGraphAgent::_should_auto_inject_config(const AgentTool& tool) const {
  const auto* declares = dynamic_cast<const HasToolConfigSchema*>(tool.get());
  if (!declares) return false;
  if (!declares->tool_config_schema()) return false;
  return !has_injected_config(*tool);
}

void BaseLangGraphAgent::_auto_inject_config_capabilities(const AgentTool& tool) {
  try {
    const auto& declares = dynamic_cast<const HasToolConfigSchema&>(*tool);
    inject_config_methods_into_tool(tool, declares.tool_config_schema());
    logger().info(agent_prefix(name) + "Auto-injected config capabilities into tool '" + tool->name + "'");
  } catch (const std::exception& e) {
    logger().warning(agent_prefix(name) + "Failed to auto-inject config into tool '" + tool->name + "': " + e.what());
  }
}

void BaseLangGraphAgent::_apply_agent_config_to_tool(const AgentTool& tool) {
  auto value = _get_agent_config_for_tool(tool->name);
  if (!value) return;
  try {
    set_tool_config(*tool, *value);
    logger().info(agent_prefix(name) + "Configured tool '" + tool->name +
                  "' with agent defaults: " + common::py_str(*value));
  } catch (const std::exception& e) {
    logger().warning(agent_prefix(name) + "Failed to configure tool '" + tool->name + "': " + e.what());
  }
}

std::optional<json::value> BaseLangGraphAgent::_get_agent_config_for_tool(const std::string& tool_name) const {
  const auto* entry = tool_configs.if_contains(tool_name);
  if (!entry || entry->is_null()) return std::nullopt;
  return *entry;
}

// ---- graph building ----

void BaseLangGraphAgent::_sanitize_tool_names() {
  std::lock_guard lock(_tools_mutex);
  for (const auto& tool : resolved_tools) {
    if (!tool) throw common::TypeError(agent_prefix(name) + "a resolved tool is none and has no name");
    std::string sanitized = name_preprocessor->sanitize_tool_name(tool->name);
    // Only a changed name is written: running graphs read the names of the
    // same tool objects.
    if (sanitized != tool->name) tool->name = std::move(sanitized);
  }
}

graph::CompiledStateGraph BaseLangGraphAgent::_build_and_compile_graph() {
  std::lock_guard lock(_tools_mutex);
  _sanitize_tool_names();
  try {
    graph::StateGraph builder(state_schema ? *state_schema : graph::Schema().channel("messages", graph::add_messages));
    graph::CompiledStateGraph compiled = define_graph(builder);
    logger().info(agent_prefix(name) + "Successfully compiled LangGraph with " + std::to_string(resolved_tools.size()) +
                  " total tools");
    return compiled;
  } catch (...) {
    std::string error = error_message(std::current_exception());
    logger().error(agent_prefix(name) + "Failed to build LangGraph: " + error);
    throw common::RuntimeError("Failed to build LangGraph for agent '" + name + "': " + error,
                               std::current_exception());
  }
}

graph::CompiledStateGraph BaseLangGraphAgent::define_graph(graph::StateGraph&) {
  throw common::NotImplementedError(agent_prefix(name) + "Subclasses must implement define_graph method");
}

graph::State BaseLangGraphAgent::_prepare_graph_input(const std::string&, const RunArgs&) {
  throw common::NotImplementedError(agent_prefix(name) + "Subclasses must implement _prepare_graph_input method");
}

graph::Value BaseLangGraphAgent::_format_graph_output(const graph::State&) {
  throw common::NotImplementedError(agent_prefix(name) + "Subclasses must implement _format_graph_output method");
}

}  // namespace tarn_agents
