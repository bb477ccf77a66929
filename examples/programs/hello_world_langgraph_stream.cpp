// hello_world_langgraph_stream
//
// A LangGraphAgent on the chat model gpt-4.1 with the add_numbers tool
// streams its answer to a multi-step addition in the conversation thread
// "lgraph_arith_stream_example"; only the model's text is printed, between
// a header and a closing line.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<void> langgraph_stream_example() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1_chat_model();
  options.tools = ToolList{langchain_arithmetic_tools::add_numbers()};
  auto agent = std::make_shared<LangGraphAgent>("LangGraphArithmeticStreamAgent",
                                                "You are a helpful assistant that can add two numbers using the "
                                                "add_numbers tool\n"
                                                "        and stream the results.",
                                                std::move(options));
  const std::string query = ARITHMETIC_QUERY;
  std::cout << "--- Agent: LangGraphArithmeticStreamAgent ---\n";
  std::cout << "Query: " << query << "\n";
  std::cout << "\nRunning arun_stream...\n" << std::flush;
  auto args = thread_args("lgraph_arith_stream_example");
  auto stream = agent->arun_stream(query, std::move(args));
  auto printing = print_text_items(std::move(stream));
  co_await std::move(printing);
  std::cout << "\n\n--- End of LangGraph Stream Example ---\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(langgraph_stream_example); });
}
