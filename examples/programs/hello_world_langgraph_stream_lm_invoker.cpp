// hello_world_langgraph_stream_lm_invoker
//
// A LangChainAgent that builds its own language-model invoker from
// "openai/gpt-4.1" streams its answer to a multi-step addition; only the
// text pieces are printed, as they arrive. Loads the nearest ".env" file
// first, its values winning.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<void> program_main() {
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1";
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
  return run_program([] {
    load_env_file(true);
    aio::run_blocking(program_main);
  });
}
