#include "tarn_agents/agent/graph/graph_tool_set.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"
#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"
#include "tarn_agents/agent/tool_managers/a2a_tool_manager.hpp"
#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <set>

namespace tarn_agents {

using graph_agent::agent_prefix;
using graph_agent::logger;

namespace {

void append(ToolList& to, const ToolList& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

void GraphToolSet::build() {
  std::lock_guard lock(mutex_);
  regular_tools = resolve_and_validate_tools();
  mcp_tools.clear();
  resolved_tools = regular_tools;
  compiled_graph_ = build_and_compile_graph();
}

graph::CompiledStateGraph GraphToolSet::current_graph() const {
  std::lock_guard lock(mutex_);
  if (compiled_graph_.empty()) {
    throw common::RuntimeError(agent_prefix(agent_.name) +
                               "the graph has not been built: the subclass's constructor must end with "
                               "_finish_construction()");
  }
  return compiled_graph_;
}

ToolList GraphToolSet::current_resolved_tools() const { return *resolved_tools_snapshot(); }

std::shared_ptr<const ToolList> GraphToolSet::resolved_tools_snapshot() const {
  std::lock_guard lock(mutex_);
  if (!tools_snapshot_ || *tools_snapshot_ != resolved_tools)
    tools_snapshot_ = std::make_shared<const ToolList>(resolved_tools);
  return tools_snapshot_;
}

// ---- tool resolution ----

ToolList GraphToolSet::resolve_and_validate_tools() {
  ToolList accepted;
  for (const auto& tool : agent_.tools) {
    // A tool list can hold nothing but tools, and none.
    if (!tool) {
      logger().warning(agent_prefix(agent_.name) + "Tool None is not a LangChain BaseTool, skipping");
      continue;
    }
    configure_injected_tool(tool);
    accepted.push_back(tool);
  }
  logger().info(agent_prefix(agent_.name) + "Resolved " + std::to_string(accepted.size()) +
                " regular tools for LangGraph");
  return accepted;
}

void GraphToolSet::configure_injected_tool(const AgentTool& tool) {
  // Only a tool that declares a schema and has no configuration methods yet.
  const auto* declares = dynamic_cast<const HasToolConfigSchema*>(tool.get());
  if (!declares || !declares->tool_config_schema() || has_injected_config(*tool)) return;
  const std::string& name = agent_.name;
  try {
    inject_config_methods_into_tool(tool, declares->tool_config_schema());
    logger().info(agent_prefix(name) + "Auto-injected config capabilities into tool '" + tool->name + "'");
  } catch (const std::exception& e) {
    logger().warning(agent_prefix(name) + "Failed to auto-inject config into tool '" + tool->name + "': " + e.what());
  }
  const auto* defaults = agent_.tool_configs.if_contains(tool->name);
  if (!defaults || defaults->is_null()) return;
  try {
    set_tool_config(*tool, *defaults);
    logger().info(agent_prefix(name) + "Configured tool '" + tool->name +
                  "' with agent defaults: " + common::py_str(*defaults));
  } catch (const std::exception& e) {
    logger().warning(agent_prefix(name) + "Failed to configure tool '" + tool->name + "': " + e.what());
  }
}

// ---- graph building ----

void GraphToolSet::sanitize_tool_names() {
  std::lock_guard lock(mutex_);
  for (const auto& tool : resolved_tools) {
    if (!tool) throw common::TypeError(agent_prefix(agent_.name) + "a resolved tool is none and has no name");
    std::string sanitized = agent_.name_preprocessor->sanitize_tool_name(tool->name);
    // Only a changed name is written: running graphs read the names of the
    // same tool objects.
    if (sanitized != tool->name) tool->name = std::move(sanitized);
  }
}

graph::CompiledStateGraph GraphToolSet::build_and_compile_graph() {
  std::lock_guard lock(mutex_);
  sanitize_tool_names();
  const std::string& name = agent_.name;
  try {
    graph::StateGraph builder(agent_.state_schema ? *agent_.state_schema
                                                  : graph::Schema().channel("messages", graph::add_messages));
    graph::CompiledStateGraph compiled = agent_.define_graph(builder);
    logger().info(agent_prefix(name) + "Successfully compiled LangGraph with " +
                  std::to_string(resolved_tools.size()) + " total tools");
    return compiled;
  } catch (...) {
    std::string error = common::exception_message(std::current_exception());
    logger().error(agent_prefix(name) + "Failed to build LangGraph: " + error);
    throw common::RuntimeError("Failed to build LangGraph for agent '" + name + "': " + error,
                               std::current_exception());
  }
}

// ---- registration ----

void GraphToolSet::register_a2a_agents(const std::vector<a2a::AgentCard>& agent_cards) {
  const std::string& name = agent_.name;
  if (agent_cards.empty()) {
    logger().info(agent_prefix(name) + "No A2A agents to register");
    return;
  }
  std::lock_guard lock(mutex_);
  append(resolved_tools, agent_.a2a_tool_manager->register_resources(agent_cards));
  logger().info(agent_prefix(name) + "Registered " + std::to_string(agent_cards.size()) + " A2A agents as tools");
  rebuild_graph();
}

void GraphToolSet::register_delegation_agents(const std::vector<std::shared_ptr<BaseAgent>>& agents) {
  const std::string& name = agent_.name;
  if (agents.empty()) {
    logger().info(agent_prefix(name) + "No delegation agents to register");
    return;
  }
  std::lock_guard lock(mutex_);
  append(resolved_tools, agent_.delegation_tool_manager->register_resources(agents));
  logger().info(agent_prefix(name) + "Registered " + std::to_string(agents.size()) +
                " delegation agents as streaming tools");
  rebuild_graph();
}

void GraphToolSet::update_regular_tools(ToolList new_tools, std::optional<bool> rebuild_graph) {
  const std::string& name = agent_.name;
  std::lock_guard lock(mutex_);
  logger().info(agent_prefix(name) + "Updating regular tools from " + std::to_string(agent_.tools.size()) + " to " +
                std::to_string(new_tools.size()));
  agent_.tools = std::move(new_tools);
  const std::size_t old_count = regular_tools.size();
  regular_tools = resolve_and_validate_tools();
  logger().info(agent_prefix(name) + "Regular tools changed from " + std::to_string(old_count) + " to " +
                std::to_string(regular_tools.size()));
  rebuild_resolved_tools();
  if (rebuild_graph == false) return;
  try {
    logger().info(agent_prefix(name) + "Rebuilding graph with updated tools");
    compiled_graph_ = build_and_compile_graph();
  } catch (...) {
    logger().error(agent_prefix(name) + "Failed to rebuild graph after tool update: " +
                   common::exception_message(std::current_exception()));
    throw;
  }
}

void GraphToolSet::add_mcp_server(const McpConfig& mcp_config) {
  // Runs on other server threads read the configuration under the same lock.
  std::lock_guard lock(mutex_);
  agent_.BaseAgent::add_mcp_server(mcp_config);
  rebuild_graph();
}

bool GraphToolSet::has_mcp_servers() const {
  std::lock_guard lock(mutex_);
  return !agent_.mcp_config.empty();
}

McpConfig GraphToolSet::mcp_config() const {
  std::lock_guard lock(mutex_);
  return agent_.mcp_config;
}

void GraphToolSet::rebuild_resolved_tools() {
  const std::string& name = agent_.name;
  std::lock_guard lock(mutex_);
  resolved_tools = regular_tools;
  if (agent_.a2a_tool_manager) {
    ToolList a2a_tools = agent_.a2a_tool_manager->get_tools();
    append(resolved_tools, a2a_tools);
    logger().info(agent_prefix(name) + "Added " + std::to_string(a2a_tools.size()) + " A2A tools");
  }
  if (agent_.delegation_tool_manager) {
    ToolList delegation_tools = agent_.delegation_tool_manager->get_tools();
    append(resolved_tools, delegation_tools);
    logger().info(agent_prefix(name) + "Added " + std::to_string(delegation_tools.size()) + " delegation tools");
  }
  if (!mcp_tools.empty()) {
    append(resolved_tools, mcp_tools);
    logger().info(agent_prefix(name) + "Added " + std::to_string(mcp_tools.size()) + " MCP tools");
  }
  logger().info(agent_prefix(name) + "Rebuilt resolved tools: " + std::to_string(resolved_tools.size()) +
                " total tools");
}

void GraphToolSet::rebuild_graph() {
  const std::string& name = agent_.name;
  std::lock_guard lock(mutex_);
  try {
    rebuild_resolved_tools();
    compiled_graph_ = build_and_compile_graph();
    logger().info(agent_prefix(name) + "Successfully rebuilt graph");
  } catch (...) {
    std::string error = common::exception_message(std::current_exception());
    logger().error(agent_prefix(name) + "Failed to rebuild graph: " + error);
    throw common::RuntimeError("Failed to rebuild graph for agent '" + name + "': " + error, std::current_exception());
  }
}

aio::awaitable<void> GraphToolSet::register_mcp_tools(std::shared_ptr<LangchainMCPClient> client) {
  if (!has_mcp_servers()) co_return;
  const std::string& name = agent_.name;
  try {
    logger().info(agent_prefix(name) + "Registering MCP tools.");
    ToolList fetched = co_await client->get_tools();
    if (fetched.empty()) {
      logger().warning("No tools retrieved from MCP server. No changes made to agent tools.");
      co_return;
    }
    logger().info(agent_prefix(name) + "Retrieved " + std::to_string(fetched.size()) + " tools from MCP server.");
    // From the taken names to the rebuild nothing is awaited: two runs cannot
    // both add one tool.
    std::lock_guard lock(mutex_);
    const NamePreprocessor& names = *agent_.name_preprocessor;
    std::set<std::string> taken;
    for (const auto& tool : resolved_tools) {
      if (tool) taken.insert(names.sanitize_tool_name(tool->name));
    }
    ToolList added;
    for (const auto& tool : fetched) {
      if (!tool) throw common::TypeError("an MCP tool is none and has no name");
      std::string sanitized = names.sanitize_tool_name(tool->name);
      if (taken.contains(sanitized)) {
        logger().warning(agent_prefix(name) + "MCP tool '" + tool->name + "' conflicts with an existing tool. Skipping.");
        continue;
      }
      added.push_back(tool);
      taken.insert(std::move(sanitized));
    }
    if (!added.empty()) {
      append(mcp_tools, added);
      logger().info(agent_prefix(name) + "Added " + std::to_string(added.size()) + " new MCP tools to MCP collection.");
      rebuild_graph();
    } else {
      logger().info(agent_prefix(name) +
                    "No new MCP tools were added (due to conflicts or empty initial list). Graph not rebuilt via MCP "
                    "registration.");
    }
  } catch (const common::ValueError& e) {
    logger().error(agent_prefix(name) + "Value error during MCP tool registration: " + e.what());
    throw;
  } catch (...) {
    aio::rethrow_if_cancelled();
    std::string error = common::exception_message(std::current_exception());
    logger().error(agent_prefix(name) + "Failed to register MCP tools: " + error, {.exc_info = true});
    throw common::RuntimeError("Failed to register MCP tools: " + error, std::current_exception());
  }
}

}  // namespace tarn_agents
