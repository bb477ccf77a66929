// hello_world_langchain_mcp_sse_stream
//
// Example showing LangChain agent with MCP tools integration using SSE
// transport: "langchain_mcp_stream_example" on the chat model gpt-4.1 takes its only tool from
// the SSE weather server on port 8000 and streams its answer to the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/graph_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GraphMcpProgram program;
  program.agent_class = GraphAgentClass::LANGCHAIN;
  program.agent_name = "langchain_mcp_stream_example";
  program.streaming = true;
  program.mcp_config = configs::mcp_config_sse();
  program.repeat_response = true;
  program.closing_after = "\n";
  return graph_mcp_main(std::move(program));
}
