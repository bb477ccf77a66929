// hello_world_google_adk_mcp_http
//
// Example showing Google ADK agent with MCP tools integration using Streamable HTTP
// transport: "GoogleADKMCPHTTP" on "gemini-2.0-flash" takes its only tool from
// the streamable-HTTP weather server on port 8000 and answers the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/google_adk_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GoogleADKMcpProgram program;
  program.agent_name = "GoogleADKMCPHTTP";
  program.streaming = false;
  program.mcp_config = configs::mcp_config_http();
  program.header = {};
  program.result_prefix = "Response: ";
  program.closing = "";
  return google_adk_mcp_main(std::move(program));
}
