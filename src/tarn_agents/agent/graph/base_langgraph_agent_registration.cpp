// Capability registration of a graph agent: remote A2A agents, sub-agents,
// regular tools and MCP servers. Every change composes the resolved tools
// anew (regular, A2A, delegation, MCP) and rebuilds the whole graph.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <set>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace tarn_agents {

using graph_agent_detail::agent_prefix;
using graph_agent_detail::error_message;
using graph_agent_detail::logger;

namespace {

void append(ToolList& to, const ToolList& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

void BaseLangGraphAgent::register_a2a_agents(const std::vector<a2a::AgentCard>& agent_cards) {
  if (agent_cards.empty()) {
    logger().info(agent_prefix(name) + "No A2A agents to register");
    return;
  }
  std::lock_guard lock(_tools_mutex);
  append(resolved_tools, a2a_tool_manager->register_resources(agent_cards));
  logger().info(agent_prefix(name) + "Registered " + std::to_string(agent_cards.size()) + " A2A agents as tools");
  _rebuild_graph();
}

void BaseLangGraphAgent::register_delegation_agents(const std::vector<std::shared_ptr<BaseAgent>>& agents) {
  if (agents.empty()) {
    logger().info(agent_prefix(name) + "No delegation agents to register");
    return;
  }
  std::lock_guard lock(_tools_mutex);
  append(resolved_tools, delegation_tool_manager->register_resources(agents));
  logger().info(agent_prefix(name) + "Registered " + std::to_string(agents.size()) +
                " delegation agents as streaming tools");
  _rebuild_graph();
}

void BaseLangGraphAgent::update_regular_tools(ToolList new_tools, std::optional<bool> rebuild_graph) {
  std::lock_guard lock(_tools_mutex);
  logger().info(agent_prefix(name) + "Updating regular tools from " + std::to_string(tools.size()) + " to " +
                std::to_string(new_tools.size()));
  tools = std::move(new_tools);
  const std::size_t old_count = regular_tools.size();
  regular_tools = _resolve_and_validate_tools();
  logger().info(agent_prefix(name) + "Regular tools changed from " + std::to_string(old_count) + " to " +
                std::to_string(regular_tools.size()));
  _rebuild_resolved_tools();
  if (rebuild_graph == false) return;
  try {
    logger().info(agent_prefix(name) + "Rebuilding graph with updated tools");
    _compiled_graph = _build_and_compile_graph();
  } catch (...) {
    logger().error(agent_prefix(name) + "Failed to rebuild graph after tool update: " +
                   error_message(std::current_exception()));
    throw;
  }
}

void BaseLangGraphAgent::add_mcp_server(const McpConfig& mcp_config) {
  // Runs on other server threads read the configuration under the same lock.
  std::lock_guard lock(_tools_mutex);
  BaseAgent::add_mcp_server(mcp_config);
  _rebuild_graph();
}

bool BaseLangGraphAgent::_has_mcp_servers() const {
  std::lock_guard lock(_tools_mutex);
  return !mcp_config.empty();
}

void BaseLangGraphAgent::_rebuild_resolved_tools() {
  std::lock_guard lock(_tools_mutex);
  resolved_tools = regular_tools;
  if (a2a_tool_manager) {
    ToolList a2a_tools = a2a_tool_manager->get_tools();
    append(resolved_tools, a2a_tools);
    logger().info(agent_prefix(name) + "Added " + std::to_string(a2a_tools.size()) + " A2A tools");
  }
  if (delegation_tool_manager) {
    ToolList delegation_tools = delegation_tool_manager->get_tools();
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

void BaseLangGraphAgent::_rebuild_graph() {
  std::lock_guard lock(_tools_mutex);
  try {
    _rebuild_resolved_tools();
    _compiled_graph = _build_and_compile_graph();
    logger().info(agent_prefix(name) + "Successfully rebuilt graph");
  } catch (...) {
    std::string error = error_message(std::current_exception());
    logger().error(agent_prefix(name) + "Failed to rebuild graph: " + error);
    throw common::RuntimeError("Failed to rebuild graph for agent '" + name + "': " + error, std::current_exception());
  }
}

std::shared_ptr<LangchainMCPClient> BaseLangGraphAgent::_create_mcp_client() const {
  McpConfig config;
  {
    std::lock_guard lock(_tools_mutex);
    config = mcp_config;
  }
  return std::make_shared<LangchainMCPClient>(std::move(config));
}

aio::awaitable<void> BaseLangGraphAgent::_register_mcp_tools() {
  // Not a coroutine: the call's argument is made here, outside any co_await.
  return _register_mcp_tools(std::shared_ptr<LangchainMCPClient>());
}

aio::awaitable<void> BaseLangGraphAgent::_register_mcp_tools(std::shared_ptr<LangchainMCPClient> client) {
  if (!_has_mcp_servers()) co_return;
  if (!client) client = _create_mcp_client();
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
    std::lock_guard lock(_tools_mutex);
    std::set<std::string> taken;
    for (const auto& tool : resolved_tools) {
      if (tool) taken.insert(name_preprocessor->sanitize_tool_name(tool->name));
    }
    ToolList added;
    for (const auto& tool : fetched) {
      if (!tool) throw common::TypeError("an MCP tool is none and has no name");
      std::string sanitized = name_preprocessor->sanitize_tool_name(tool->name);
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
      _rebuild_graph();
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
    std::string error = error_message(std::current_exception());
    logger().error(agent_prefix(name) + "Failed to register MCP tools: " + error, {.exc_info = true});
    throw common::RuntimeError("Failed to register MCP tools: " + error, std::current_exception());
  }
}

}  // namespace tarn_agents
