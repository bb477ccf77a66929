#pragma once
// The tools of a graph agent and the graph built from them. The accepted
// regular tools (with the agent's per-tool defaults injected into tools that
// declare a configuration schema), the remote-agent and delegation tools of
// the agent's tool managers, the tools fetched from MCP servers, and what the
// graph is built from: regular, A2A, delegation, then MCP tools. Every change
// composes `resolved_tools` anew, brings the names to the model provider's
// rules and rebuilds the whole graph through the agent's `define_graph`.
// Registrations (and the MCP tools a run fetches) may rebuild while other
// runs go on: runs read through current_graph() and current_resolved_tools().

#include "tarn_agents/agent/agent_interface.hpp"
#include "tarn_agents/config/agent_tools.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/graph/graph.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarn_agents {

class BaseAgent;
class BaseLangGraphAgent;
class LangchainMCPClient;

class GraphToolSet {
 public:
  explicit GraphToolSet(BaseLangGraphAgent& agent) : agent_(agent) {}
  GraphToolSet(const GraphToolSet&) = delete;
  GraphToolSet& operator=(const GraphToolSet&) = delete;

  // Resolves the regular tools and builds the first graph.
  void build();

  // One A2A tool per card / one delegation tool per agent, replacing those of
  // the previous registration of the same kind; an empty list only logs.
  void register_a2a_agents(const std::vector<a2a::AgentCard>& agent_cards);
  void register_delegation_agents(const std::vector<std::shared_ptr<BaseAgent>>& agents);
  void update_regular_tools(ToolList new_tools, std::optional<bool> rebuild_graph);
  void add_mcp_server(const McpConfig& mcp_config);
  bool has_mcp_servers() const;
  // Fetches the MCP servers' tools with `client` and adds those whose
  // sanitised names are new; nothing without servers.
  aio::awaitable<void> register_mcp_tools(std::shared_ptr<LangchainMCPClient> client);
  // A copy of the agent's MCP server settings, read under the lock.
  McpConfig mcp_config() const;

  // The graph and the tools runs use now.
  graph::CompiledStateGraph current_graph() const;
  ToolList current_resolved_tools() const;
  // The tools runs use now, shared: a run reads them at every step, and a
  // shared list costs no copy of the list and no count on each tool.
  std::shared_ptr<const ToolList> resolved_tools_snapshot() const;

  void rebuild_resolved_tools();
  void rebuild_graph();

  // Written by the operations above under the lock.
  ToolList regular_tools;
  ToolList mcp_tools;
  ToolList resolved_tools;

 private:
  ToolList resolve_and_validate_tools();
  void configure_injected_tool(const AgentTool& tool);
  void sanitize_tool_names();
  graph::CompiledStateGraph build_and_compile_graph();

  BaseLangGraphAgent& agent_;
  // The graph of the last successful build.
  graph::CompiledStateGraph compiled_graph_;
  // `resolved_tools` as last handed out; made anew once they differ.
  mutable std::shared_ptr<const ToolList> tools_snapshot_;
  // Guards the tool lists and the compiled graph while registrations
  // rebuild; define_graph runs under it.
  mutable std::recursive_mutex mutex_;
};

}  // namespace tarn_agents
