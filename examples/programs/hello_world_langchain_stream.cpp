// hello_world_langchain_stream
//
// A LangChainAgent on the chat model gpt-4.1 with the add_numbers tool
// streams its answer to a multi-step addition; only the model's text is
// printed, as it arrives.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<void> langchain_stream_example() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1_chat_model();
  options.tools = ToolList{langchain_arithmetic_tools::add_numbers()};
  auto agent = std::make_shared<LangChainAgent>("LangChainStreamingCalculator", STREAMING_CALCULATOR_INSTRUCTION,
                                                std::move(options));
  const std::string query = ARITHMETIC_QUERY;
  auto stream = agent->arun_stream(query);
  auto printing = print_text_items(std::move(stream));
  co_await std::move(printing);
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(langchain_stream_example); });
}
