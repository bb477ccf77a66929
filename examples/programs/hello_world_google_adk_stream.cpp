// hello_world_google_adk_stream
//
// A Google ADK agent on "gemini-2.0-flash" with the add_numbers function
// streams its answer to a multi-step addition through `arun_stream`.

#include "examples/common/program.hpp"
#include "examples/tools/adk_function_tools.hpp"

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"
#include "tarn_agents/platform/aio/run.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string QUERY = "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";

aio::awaitable<void> google_adk_example_stream() {
  GoogleADKAgentOptions options;
  options.tools = {adk_function_tools::add_numbers_tool()};
  options.max_iterations = 5;
  auto agent = std::make_shared<GoogleADKAgent>("GoogleADKStreamingCalculator",
                                                "You are a calculator assistant. When asked math problems,\n"
                                                "extract numbers and call add_numbers tool to add them.\n"
                                                "Explain your steps clearly for streaming demonstration.",
                                                "gemini-2.0-flash", std::move(options));
  std::cout << "--- Agent: GoogleADKStreamingCalculator ---\n";
  std::cout << "Query: " << QUERY << "\n";
  std::cout << "\nRunning arun_stream...\n";
  std::cout << "Streaming response:\n" << std::flush;
  {
    auto stream = agent->arun_stream(QUERY);
    while (auto chunk = co_await stream.next()) std::cout << std::get<std::string>(*chunk) << std::flush;
  }
  std::cout << "\n--- End of Google ADK Streaming Example ---\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(google_adk_example_stream); });
}
