// hello_world_multi_agent_langchain
//
// A LangChainAgent coordinator, "Coordinator Agent", delegates a weather and
// an arithmetic question to "Weather Agent" and "Math Agent" (names with
// blanks, which the delegation tools' names follow under the model's
// tool-name rules); all three share one chat model, gpt-4.1.

#include "examples/common/program.hpp"
#include "examples/programs/multi_agent_program.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

aio::awaitable<void> program_main() {
  const CoordinatorTeam team{
      "Weather Agent",
      WEATHER_EXPERT_INSTRUCTION,
      "Math Agent",
      "You are a math expert. Use the 'add_numbers' tool to add two numbers.",
      "Coordinator Agent",
      "Delegate each query to suitable agent (Weather Agent or Math Agent) and combine their results."};
  ModelArg model = gpt_4_1_chat_model();
  auto coordinator = make_coordinator<LangChainAgent>(team, model);
  const std::string query = MULTI_AGENT_QUERY;
  auto result = co_await coordinator->arun(query);
  std::cout << "Response: " << output_or_none(result) << "\n";
}

}  // namespace

int main() {
  return run_program([] { aio::run_blocking(program_main); });
}
