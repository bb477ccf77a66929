// hello_world_langgraph_ordo_twitter
//
// A graph agent with the tools the connector platform generates for its
// Twitter connection (ORDO_AUTOMATED_TOOLS["twitter"]) answers through
// `arun` in a fixed conversation thread. Without ORDO_API_BASE_URL and
// ORDO_API_KEY the tool list is empty and the agent answers without tools.

#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/tools/ordo_tools.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;

const std::string QUERY = "Get 3 tweets about the latest Air India Incident";

aio::awaitable<void> langgraph_ordo_example() {
  chat::ChatOpenAIOptions model_options;
  model_options.model = "gpt-4.1";
  model_options.temperature = 0.0;
  LangGraphReactAgentOptions options;
  options.model = chat::ChatOpenAI::create(model_options);
  options.tools = ORDO_AUTOMATED_TOOLS["twitter"];
  auto agent = std::make_shared<LangGraphAgent>(
      "ORDOConnectorTwitterAgent",
      "You are a helpful assistant that use ORDO connector to connect with Twitter API.", std::move(options));
  std::cout << "--- Agent: " << agent->name << " ---\n";
  std::cout << "Query: " << QUERY << "\n";
  std::cout << "\nRunning arun...\n" << std::flush;
  RunArgs args;
  args.configurable = std::make_shared<boost::json::value>(boost::json::object{{"thread_id", "lgraph_arith_example_arun"}});
  auto result = co_await agent->arun(QUERY, std::move(args));
  std::cout << "[arun] Final Response: " << common::py_str(result.get<boost::json::value>("output")) << "\n";
  std::cout << "--- End of LangGraph Example ---\n";
}

}  // namespace

int main() {
  return examples::run_program([] { aio::run_blocking(langgraph_ordo_example); });
}
