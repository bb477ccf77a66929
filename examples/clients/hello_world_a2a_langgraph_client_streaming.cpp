// hello_world_a2a_langgraph_client_streaming
//
// Discovers the agent on http://127.0.0.1:8001 and streams "What is the
// weather in Jakarta?" to it: logs every working update that carries text,
// collects the completed text and logs it as the answer. A failed stream is
// logged with its error and ends the program with exit status 1.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/logging/logger_manager.hpp"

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

  logger().info(std::string("Processing Query: ") + WEATHER_QUERY);
  std::string agent_result;
  std::optional<std::string> failure;
  auto stream = agent->astream_to_agent(card, WEATHER_QUERY);
  while (auto record = co_await stream.next()) {
    auto task_state = task_state_of(*record);
    auto content = content_of(*record);
    if (is_failure(*record)) {
      failure = content;
    } else if (task_state == "working" && !content.empty()) {
      logger().info("Event Working: " + content);
    } else if (task_state == "completed" && !content.empty()) {
      agent_result += content;
    }
  }
  if (failure) {
    logger().error("Agent Error: " + *failure);
    co_return 1;
  }
  logger().info("Agent Response: " + agent_result);
  co_return 0;
}

}  // namespace

int main() {
  return run_program_status([] { return aio::run_blocking(client_main); });
}
