// hello_world_a2a_langgraph_client_streaming
//
// Discovers the agent on http://127.0.0.1:8001 and streams "What is the
// weather in Jakarta?" to it: logs every working update that carries text,
// collects the completed text and logs it as the answer. A failed stream is
// logged with its error and ends the program with exit status 1.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/working_stream_log.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/run.hpp"

namespace aio = tarn_agents::aio;
namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langgraph_client_streaming");
  return instance;
}

aio::awaitable<int> client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1();
  options.tools = ToolList{};
  auto agent = std::make_shared<LangGraphAgent>("AssistantAgent", DELEGATING_INSTRUCTION, std::move(options));

  auto address = discovery_address(8001);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);

  auto logging = log_working_stream(*agent, card, WEATHER_QUERY, logger());
  co_return co_await std::move(logging);
}

}  // namespace

int main() {
  return run_program_status([] { return aio::run_blocking(client_main); });
}
