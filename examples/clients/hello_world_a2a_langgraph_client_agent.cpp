// hello_world_a2a_langgraph_client_agent
//
// Discovers the agent on http://127.0.0.1:8001, gives it to a local agent as
// a tool and runs the local agent on "What is the weather in Jakarta?"; logs
// the local agent's answer. Without a server the local agent answers alone.

#include "examples/clients/client_frame.hpp"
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
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langgraph_client_agent");
  return instance;
}

void client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1();
  options.tools = ToolList{};
  auto agent = std::make_shared<LangGraphAgent>("AssistantAgent", DELEGATING_INSTRUCTION, std::move(options));

  auto cards = agent->discover_agents(discovery_config(discovery_address(8001)));
  agent->register_a2a_agents(cards);

  logger().info(std::string("Processing Query: ") + WEATHER_QUERY);
  auto result = agent->run(WEATHER_QUERY);
  logger().info("Assistant Agent Response: " + common::py_str(result.get<boost::json::value>("output")));
}

}  // namespace

int main() { return run_program(client_main); }
