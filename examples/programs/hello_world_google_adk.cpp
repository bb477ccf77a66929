// hello_world_google_adk
//
// A Google ADK agent on "gemini-2.0-flash" with the sum_numbers function
// answers a multi-step addition through `arun`.

#include "examples/common/program.hpp"
#include "examples/tools/adk_function_tools.hpp"

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string QUERY = "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";

aio::awaitable<void> google_adk_example() {
  GoogleADKAgentOptions options;
  options.tools = {adk_function_tools::sum_numbers_tool()};
  options.max_iterations = 5;
  auto agent = std::make_shared<GoogleADKAgent>("GoogleADKCalculator",
                                                "You are a calculator assistant. When asked math problems,\n"
                                                "extract numbers and call sum_numbers tool to add them.\n"
                                                "For multi-step problems, use multiple tool calls.",
                                                "gemini-2.0-flash", std::move(options));
  std::cout << "--- Agent: GoogleADKCalculator ---\n";
  std::cout << "Query: " << QUERY << "\n";
  std::cout << "\nRunning arun...\n" << std::flush;
  auto result = co_await agent->arun(QUERY);
  const auto* output = result.find("output");
  std::cout << "[arun] Final Response: "
            << (output ? common::py_str(output->as<boost::json::value>()) : std::string("None")) << "\n";
  std::cout << "--- End of Google ADK Example ---\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(google_adk_example); });
}
