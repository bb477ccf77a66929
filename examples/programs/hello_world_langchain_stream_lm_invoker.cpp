// hello_world_langchain_stream_lm_invoker
//
// A LangChainAgent that builds its own language-model invoker from
// "openai/gpt-4o" streams its answer to a multi-step addition: text pieces
// as they arrive, each record as "Dict chunk: {...}" on a line of its own.
// Loads the nearest ".env" file first, its values winning.

#include "examples/common/program.hpp"
#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<void> langchain_stream_example() {
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4o";
  options.tools = ToolList{langchain_arithmetic_tools::add_numbers()};
  auto agent = std::make_shared<LangChainAgent>("LangChainStreamingCalculator", STREAMING_CALCULATOR_INSTRUCTION,
                                                std::move(options));
  const std::string query = ARITHMETIC_QUERY;
  auto stream = agent->arun_stream(query);
  while (auto item = co_await stream.next()) {
    if (const auto* text = std::get_if<std::string>(&*item)) {
      print_piece(*text);
    } else {
      const boost::json::value record = std::get<boost::json::object>(*item);
      std::cout << "Dict chunk: " << common::py_repr(record) << "\n" << std::flush;
    }
  }
}

}  // namespace

int main() {
  return run_program([] {
    load_env_file(true);
    aio::run_blocking(langchain_stream_example);
  });
}
