// hello_world_google_adk_mcp_sse
//
// Example showing Google ADK agent with MCP tools integration using SSE
// transport: "GoogleADKMCPSSE" on "gemini-2.0-flash" takes its only tool from
// the SSE weather server on port 8000 and answers the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/google_adk_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GoogleADKMcpProgram program;
  program.agent_name = "GoogleADKMCPSSE";
  program.streaming = false;
  program.mcp_config = configs::mcp_config_sse();
  program.header = {"--- Agent: GoogleADKMCPSSE ---",
      "Query: What's the weather forecast for monday?",
      "",
      "Running arun with MCP SSE tools..."};
  program.result_prefix = "[arun] Final Response: ";
  program.closing = "--- End of Google ADK MCP SSE Example ---\n";
  return google_adk_mcp_main(std::move(program));
}
