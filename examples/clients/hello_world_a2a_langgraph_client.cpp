// hello_world_a2a_langgraph_client
//
// Discovers the agent on http://127.0.0.1:8001, sends it "What is the weather
// in Jakarta?" in one blocking call and logs the merged response record and
// its content; exit status 1 when the exchange failed.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langgraph_client");
  return instance;
}

int client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1();
  options.tools = ToolList{};
  auto agent = std::make_shared<LangGraphAgent>("AssistantAgent", DELEGATING_INSTRUCTION, std::move(options));

  auto address = discovery_address(8001);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);

  logger().info(std::string("Processing Query: ") + WEATHER_QUERY);
  auto response = agent->send_to_agent(card, WEATHER_QUERY);
  logger().info("Raw response: \n\n" + common::dumps(response, {.indent = 4}));
  const auto* content = response.if_contains("content");
  logger().info("Agent Response: " + (content ? common::py_str(*content) : std::string("None")));
  return is_failure(response) ? 1 : 0;
}

}  // namespace

int main() { return run_program_status(client_main); }
