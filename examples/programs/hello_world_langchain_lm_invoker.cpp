// hello_world_langchain_lm_invoker
//
// A LangChainAgent that builds its own language-model invoker from the
// model identifier "openai/gpt-4o" answers a weather question with the
// weather tool through the blocking `run` and prints only the answer.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_weather_tool.hpp"

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

void langchain_lm_invoker_example() {
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4o";
  options.tools = ToolList{langchain_weather_tool::weather_tool()};
  auto agent = std::make_shared<LangChainAgent>(
      "LangChainWeatherAgent",
      "You are a helpful assistant that can get the weather in a given city using the get_weather tool.",
      std::move(options));
  auto result = agent->run("What is the weather in Tokyo?");
  std::cout << output_of(result) << "\n";
}

}  // namespace

int main() { return run_program(langchain_lm_invoker_example); }
