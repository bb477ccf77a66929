// hello_world_langgraph
//
// A LangGraphAgent on the chat model gpt-4.1 with the add_numbers tool
// answers a multi-step addition through `arun` in the conversation thread
// "lgraph_arith_example_arun", between a header and a closing line.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

// Builds its own agent on every call and writes whole lines only.
aio::awaitable<void> langgraph_example() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1_chat_model();
  options.tools = ToolList{langchain_arithmetic_tools::add_numbers()};
  auto agent = std::make_shared<LangGraphAgent>(
      "LangGraphArithmeticAgent", "You are a helpful assistant that can add two numbers using the add_numbers tool.",
      std::move(options));
  const std::string query = ARITHMETIC_QUERY;
  std::cout << "--- Agent: LangGraphArithmeticAgent ---\n";
  std::cout << "Query: " << query << "\n";
  std::cout << "\nRunning arun...\n" << std::flush;
  auto args = thread_args("lgraph_arith_example_arun");
  auto result = co_await agent->arun(query, std::move(args));
  std::cout << "[arun] Final Response: " << output_of(result) << "\n";
  std::cout << "--- End of LangGraph Example ---\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(langgraph_example); });
}
