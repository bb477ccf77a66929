#include "examples/programs/google_adk_mcp_program.hpp"

namespace tarn_agents::examples {

std::string mcp_weather_instruction(bool streaming) {
  std::string text =
      "You are a helpful assistant that can provide weather forecasts.\n"
      "        For weather, specify the day in lowercase (e.g., 'monday').";
  if (streaming) text += "\n        Explain your steps clearly for streaming demonstration.";
  return text;
}

aio::awaitable<void> run_google_adk_mcp_program(GoogleADKMcpProgram program) {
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

int google_adk_mcp_main(GoogleADKMcpProgram program) {
  return run_program([&] { aio::run_blocking([&] { return run_google_adk_mcp_program(std::move(program)); }); });
}

}  // namespace tarn_agents::examples
