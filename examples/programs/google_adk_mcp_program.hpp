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

inline std::string mcp_weather_instruction(bool streaming) {
  std::string text =
      "You are a helpful assistant that can provide weather forecasts.\n"
      "        For weather, specify the day in lowercase (e.g., 'monday').";
  if (streaming) text += "\n        Explain your steps clearly for streaming demonstration.";
  return text;
}

inline aio::awaitable<void> run_google_adk_mcp_program(GoogleADKMcpProgram program) {
  GoogleADKAgentOptions options;
  options.max_iterations = 5;
  auto agent = std::make_shared<GoogleADKAgent>(program.agent_name, mcp_weather_instruction(program.streaming),
                                                "gemini-2.0-flash", std::move(options));
  agent->add_mcp_server(program.mcp_config);
  for (const auto& line : program.header) std::cout << line << "\n";
  std::cout << std::flush;
  if (program.streaming) {
    const std::string query = MCP_WEATHER_QUERY;
    auto stream = agent->arun_stream(query);
    while (auto chunk = co_await stream.next()) std::cout << std::get<std::string>(*chunk) << std::flush;
  } else {
    const std::string query = MCP_WEATHER_QUERY;
    auto result = co_await agent->arun(query);
    const auto* output = result.find("output");
    std::cout << program.result_prefix
              << (output ? common::py_str(output->as<boost::json::value>()) : std::string("None")) << "\n";
  }
  std::cout << program.closing << std::flush;
}

// The program run on a loop of its own in the example frame: exit status 0,
// or 1 after the error is reported.
inline int google_adk_mcp_main(GoogleADKMcpProgram program) {
  return run_program([&] { aio::run_blocking([&] { return run_google_adk_mcp_program(std::move(program)); }); });
}

}  // namespace tarn_agents::examples
