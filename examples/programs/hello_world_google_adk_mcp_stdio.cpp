// hello_world_google_adk_mcp_stdio
//
// Example showing Google ADK agent with MCP tools integration using stdio
// transport: "GoogleADKMCPStdio" on "gemini-2.0-flash" takes its only tool from
// the stdio weather server, started by the agent's MCP client and answers the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/google_adk_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GoogleADKMcpProgram program;
  program.agent_name = "GoogleADKMCPStdio";
  program.streaming = false;
  program.mcp_config = configs::mcp_config_stdio();
  program.header = {"--- Agent: GoogleADKMCPStdio ---",
      "Query: What's the weather forecast for monday?",
      "",
      "Running arun with MCP stdio tools..."};
  program.result_prefix = "[arun] Final Response: ";
  program.closing = "--- End of Google ADK MCP Stdio Example ---\n";
  return google_adk_mcp_main(std::move(program));
}
