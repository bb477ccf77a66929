// hello_world_google_adk_mcp_sse_stream
//
// Example showing Google ADK agent with MCP tools integration using SSE
// transport: "GoogleADKMCPSSEStream" on "gemini-2.0-flash" takes its only tool from
// the SSE weather server on port 8000 and streams its answer to the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/google_adk_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GoogleADKMcpProgram program;
  program.agent_name = "GoogleADKMCPSSEStream";
  program.streaming = true;
  program.mcp_config = configs::mcp_config_sse();
  program.header = {"--- Agent: GoogleADKMCPSSEStream ---",
      "Query: What's the weather forecast for monday?",
      "",
      "Running arun_stream with MCP SSE tools...",
      "Streaming response:"};
  program.result_prefix = "";
  program.closing = "\n--- End of Google ADK MCP SSE Streaming Example ---\n";
  return google_adk_mcp_main(std::move(program));
}
