// hello_world_langgraph_mcp_http_stream
//
// Example showing LangGraph agent with MCP tools integration using Streamable HTTP
// transport: "langgraph_mcp_stream_example" on the chat model gpt-4.1 takes its only tool from
// the streamable-HTTP weather server on port 8000 and streams its answer to the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/graph_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GraphMcpProgram program;
  program.agent_class = GraphAgentClass::LANGGRAPH;
  program.agent_name = "langgraph_mcp_stream_example";
  program.streaming = true;
  program.mcp_config = configs::mcp_config_http();
  return graph_mcp_main(std::move(program));
}
