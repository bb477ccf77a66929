#pragma once
// The ReAct graph's input and routing: what a run puts into the graph, and
// where the graph goes after the agent node.

#include "tarn_agents/types/run_args.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"

#include "tarn_agents/platform/graph/graph.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <string>

namespace tarn_agents {

// "tools" when the last message is an AI message with tool calls (and the
// step is not the run's last), else `end_node`.
graph::Router react_should_continue(std::string end_node, std::string agent_name);

// The initial state of a run: the run's messages and the query as a human
// message, the run's event emitter, no artifacts, the request metadata and
// the agent's tool-output manager. The input is a text, or a map holding
// "query"; anything else is a TypeError "Unsupported input type for
// LangGraphReactAgent: <class '...'>".
graph::State react_graph_input(const boost::json::value& input_data, const RunArgs& kwargs,
                               const std::shared_ptr<ToolOutputManager>& tool_output_manager);

}  // namespace tarn_agents
