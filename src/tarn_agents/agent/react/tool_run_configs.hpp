#pragma once
// ToolRunConfigs: the run configuration each tool call of a ReAct agent
// receives (see langgraph_react_agent_tool_config.hpp for what it holds).
// The tool's effective metadata is merged from five layers, later ones
// winning: the agent's flat defaults (top-level entries of its
// `tool_configs` that are not maps), its record under the tool's name, its
// record under the tool's name inside `tool_configs["tool_configs"]`, the
// request metadata without "tool_configs", and the request's record under
// the tool's name in its "tool_configs". Tool names are compared after
// sanitising.

#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <boost/json/value.hpp>

#include <string>

namespace tarn_agents {

class LangGraphReactAgent;

class ToolRunConfigs {
 public:
  explicit ToolRunConfigs(const LangGraphReactAgent& agent) : agent_(agent) {}

  // The configuration of one call: `create_tool_config`, then the run's
  // tool-output manager and the call id (when management is on), then the
  // call's parent step id while a streaming run tracks it.
  chat::RunConfig create_enhanced_tool_config(const chat::RunConfig& config, const graph::State& state,
                                              const std::string& tool_name, const std::string& tool_call_id) const;
  // The same, built in `config` itself rather than in a copy of it.
  chat::RunConfig create_enhanced_tool_config(chat::RunConfig&& config, const graph::State& state,
                                              const std::string& tool_name, const std::string& tool_call_id) const;
  void enhance_tool_config(chat::RunConfig& config, const graph::State& state, const std::string& tool_name,
                           const std::string& tool_call_id) const;
  // A copy of `base_config` with the tool's effective metadata added (the
  // state metadata as it is for an empty tool name).
  chat::RunConfig create_tool_config(const chat::RunConfig& base_config, const graph::State& state,
                                     const std::string& tool_name = {}) const;
  // The effective metadata of `tool_name` for the state metadata `metadata`.
  boost::json::object resolve_tool_metadata(const std::string& tool_name, const graph::Value* metadata) const;
  void apply_agent_defaults(boost::json::object& effective_metadata, const std::string& tool_name) const;
  void apply_global_metadata(boost::json::object& effective_metadata, const graph::Value* metadata) const;
  void apply_per_tool_metadata(boost::json::object& effective_metadata, const std::string& tool_name,
                               const graph::Value* metadata) const;
  // The map with its keys sanitised (the last of equal sanitised keys wins).
  boost::json::object sanitize_tool_names_map(const boost::json::object& tools_map) const;

 private:
  // The tool's effective metadata for the state (logged when there is any).
  boost::json::object effective_tool_metadata(const graph::State& state, const std::string& tool_name) const;

  const LangGraphReactAgent& agent_;
};

}  // namespace tarn_agents
