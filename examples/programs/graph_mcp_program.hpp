#pragma once
// What the graph-agent MCP programs share: a LangChainAgent or LangGraphAgent
// on the chat model gpt-4.1 without tools of its own, given one MCP server,
// asked the Monday forecast question blocking (`arun`) or streaming
// (`arun_stream`, text items only), with the program's header and closing
// lines. A server whose tools cannot be listed ends the run with the
// agent's "Failed to register MCP tools: ..." error. `graph_mcp_main` is a
// program's whole `main` once its GraphMcpProgram is filled in.

#include "examples/programs/google_adk_mcp_program.hpp"
#include "examples/programs/graph_program.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::examples {

enum class GraphAgentClass { LANGCHAIN, LANGGRAPH };

struct GraphMcpProgram {
  GraphAgentClass agent_class = GraphAgentClass::LANGGRAPH;
  std::string agent_name;
  bool streaming = false;
  boost::json::object mcp_config;
  bool empty_tools = false;              // `tools` given as an empty list
  std::optional<std::string> thread_id;  // passed as `configurable` when set
  std::vector<std::string> header;       // printed before the run, one line each
  std::string result_prefix;             // blocking: printed before the output
  // Streaming: after the stream, `closing_before`, then the collected text
  // when `repeat_response`, then `closing_after`.
  std::string closing_before;
  bool repeat_response = false;
  std::string closing_after;
};

std::shared_ptr<LangGraphReactAgent> make_graph_mcp_agent(const GraphMcpProgram& program);

aio::awaitable<void> run_graph_mcp_program(GraphMcpProgram program);

// The program run on a loop of its own in the example frame: exit status 0,
// or 1 after the error is reported.
int graph_mcp_main(GraphMcpProgram program);

}  // namespace tarn_agents::examples
