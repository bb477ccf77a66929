#pragma once
// What the Google ADK MCP programs share: the weather agent without tools of
// its own, given one MCP server, asked the Monday forecast question blocking
// or streaming, with the program's header and closing lines; and their whole
// `main`:
//
//   int main() {
//     GoogleADKMcpProgram program;
//     program.agent_name = "GoogleADKMCPHTTP";
//     ...
//     return google_adk_mcp_main(std::move(program));
//   }

#include "examples/common/program.hpp"

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace tarn_agents::examples {

inline constexpr const char* MCP_WEATHER_QUERY = "What's the weather forecast for monday?";

struct GoogleADKMcpProgram {
  std::string agent_name;
  bool streaming = false;
  boost::json::object mcp_config;
  std::vector<std::string> header;   // printed before the run, one line each
  std::string result_prefix;         // blocking: printed before the output
  std::string closing;               // printed after the run (nothing when empty)
};

std::string mcp_weather_instruction(bool streaming);

aio::awaitable<void> run_google_adk_mcp_program(GoogleADKMcpProgram program);

// The program run on a loop of its own in the example frame: exit status 0,
// or 1 after the error is reported.
int google_adk_mcp_main(GoogleADKMcpProgram program);

}  // namespace tarn_agents::examples
