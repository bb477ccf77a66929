// hello_world_langchain_mcp_stdio
//
// Example showing LangChain agent with MCP tools integration using stdio
// transport: "langchain_mcp_example" on the chat model gpt-4.1 takes its only tool from
// the stdio weather server, which its MCP client starts and answers the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/graph_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GraphMcpProgram program;
  program.agent_class = GraphAgentClass::LANGCHAIN;
  program.agent_name = "langchain_mcp_example";
  program.streaming = false;
  program.mcp_config = configs::mcp_config_stdio();
  return graph_mcp_main(std::move(program));
}
