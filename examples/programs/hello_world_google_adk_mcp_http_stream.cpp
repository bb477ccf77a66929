// hello_world_google_adk_mcp_http_stream
//
// Example showing Google ADK agent with MCP tools integration using Streamable HTTP
// transport: "GoogleADKMCPHTTPStream" on "gemini-2.0-flash" takes its only tool from
// the streamable-HTTP weather server on port 8000 and streams its answer to the Monday forecast question.

#include "examples/mcp_configs/configs.hpp"
#include "examples/programs/google_adk_mcp_program.hpp"

namespace configs = tarn_agents::examples::mcp_configs;

using namespace tarn_agents::examples;

int main() {
  GoogleADKMcpProgram program;
  program.agent_name = "GoogleADKMCPHTTPStream";
  program.streaming = true;
  program.mcp_config = configs::mcp_config_http();
  program.header = {};
  program.result_prefix = "";
  program.closing = "";
  return google_adk_mcp_main(std::move(program));
}
