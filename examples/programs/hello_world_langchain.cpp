// hello_world_langchain
//
// A LangChainAgent on the chat model gpt-4.1 with the add_numbers tool
// answers a multi-step addition through `arun` and prints only the answer.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<void> langchain_example() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1_chat_model();
  options.tools = ToolList{langchain_arithmetic_tools::add_numbers()};
  auto agent = std::make_shared<LangChainAgent>(
      "LangChainArithmeticAgent", "You are a helpful assistant that can add two numbers using the add_numbers tool.",
      std::move(options));
  const std::string query = ARITHMETIC_QUERY;
  auto result = co_await agent->arun(query);
  std::cout << output_of(result) << "\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(langchain_example); });
}
