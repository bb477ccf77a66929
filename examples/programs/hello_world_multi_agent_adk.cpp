// hello_world_multi_agent_adk
//
// A Google ADK coordinator with two ADK sub-agents, one for weather with the
// weather function and one for arithmetic with sum_numbers, answers two
// questions, each in a new session.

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

std::string output_of(const AgentRunResult& result) {
  const auto* output = result.find("output");
  return output ? common::py_str(output->as<boost::json::value>()) : std::string("None");
}

std::shared_ptr<GoogleADKAgent> adk_agent(std::string name, std::string instruction, std::vector<GoogleADKTool> tools,
                                          std::vector<std::shared_ptr<GoogleADKAgent>> agents = {}) {
  GoogleADKAgentOptions options;
  options.tools = std::move(tools);
  options.agents = std::move(agents);
  options.max_iterations = 3;
  return std::make_shared<GoogleADKAgent>(std::move(name), std::move(instruction), "gemini-2.0-flash",
                                          std::move(options));
}

aio::awaitable<void> multi_agent_example() {
  auto weather = adk_agent("WeatherAgent",
                           "You are a weather expert. You must use the weather_tool to find weather information for a "
                           "given city. Always include the city name in your response.",
                           {adk_function_tools::weather_tool_adk()});
  auto math = adk_agent("MathAgent",
                        "You are a math expert. You must use the sum_numbers tool to perform addition. The tool takes "
                        "two integer arguments: 'a' and 'b'. For example, to add 5 and 7, you would call "
                        "sum_numbers(a=5, b=7). Always state the numbers you're adding in your response.",
                        {adk_function_tools::sum_numbers_tool()});
  auto coordinator = adk_agent("CoordinatorAgent",
                               "You are a helpful assistant that coordinates between specialized agents.\n"
                               "When asked about weather, delegate to WeatherAgent.\n"
                               "When asked to do math, delegate to MathAgent.\n"
                               "If asked multiple questions, break them down and handle each one separately.\n"
                               "Always be concise and helpful in your responses.",
                               {}, {weather, math});

  std::cout << "\n--- Running query 1: What is the weather in Tokyo? ---\n" << std::flush;
  const std::string weather_query = "What is the weather in Tokyo?";
  auto first = co_await coordinator->arun(weather_query);
  std::cout << "Weather Response: " << output_of(first) << "\n";
  std::cout << "\n--- Running query 2: What is 5 + 7? ---\n" << std::flush;
  const std::string math_query = "What is 5 + 7?";
  auto second = co_await coordinator->arun(math_query);
  std::cout << "Math Response: " << output_of(second) << "\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(multi_agent_example); });
}
