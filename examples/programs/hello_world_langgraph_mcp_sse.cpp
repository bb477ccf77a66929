// hello_world_langgraph_mcp_sse
//
// Example showing LangGraph agent with MCP tools integration: "langgraph_mcp_example" on the chat model gpt-4.1 takes
// its only tool from the SSE weather server on port 8000 and answers the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/graph_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GraphMcpProgram program;
  program.agent_class = GraphAgentClass::LANGGRAPH;
  program.agent_name = "langgraph_mcp_example";
  program.streaming = false;
  program.mcp_config = configs::mcp_config_sse();
  program.empty_tools = true;
  program.header = {"", "Query: What's the weather forecast for monday?"};
  program.result_prefix = "Response: ";
  return graph_mcp_main(std::move(program));
}
