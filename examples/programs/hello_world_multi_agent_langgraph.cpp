// hello_world_multi_agent_langgraph
//
// A LangGraphAgent coordinator delegates a weather and an arithmetic
// question to its two sub-agents; all three share one chat model, gpt-4.1.

#include "examples/common/program.hpp"
#include "examples/programs/multi_agent_program.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<void> program_main() {
  ModelArg model = gpt_4_1_chat_model();
  auto coordinator = make_coordinator<LangGraphAgent>(GRAPH_COORDINATOR_TEAM, model);
  std::cout << "--- Agents Initialized ---\n";
  std::cout << "\n--- Running query: " << MULTI_AGENT_QUERY << " ---\n" << std::flush;
  const std::string query = MULTI_AGENT_QUERY;
  auto result = co_await coordinator->arun(query);
  std::cout << "Response: " << output_or_none(result) << "\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(program_main); });
}
