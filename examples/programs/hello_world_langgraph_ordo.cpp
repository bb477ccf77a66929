// hello_world_langgraph_ordo
//
// A graph agent with the hand-written connector-platform tool
// github_prs_details answers a question about two pull requests through
// `arun`. Needs ORDO_API_BASE_URL and ORDO_API_KEY (the tool's construction
// fails without them) and the chat model's credentials.

#include "examples/common/program.hpp"
#include "examples/tools/pr_details_ordo_tool.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;

const std::string QUERY = "Get me PR data for PR numbers 1000 and 1500 in the repository octo-org/hello-world";

aio::awaitable<void> langgraph_example_ordo() {
  chat::ChatOpenAIOptions model_options;
  model_options.model = "gpt-4.1";
  model_options.temperature = 0.0;
  LangGraphReactAgentOptions options;
  options.model = chat::ChatOpenAI::create(model_options);
  options.tools = ToolList{std::make_shared<examples::pr_details_ordo_tool::GitHubPRDetailsTool>()};
  auto agent = std::make_shared<LangGraphAgent>(
      "GitHubPRDetailsAgent", "You are a helpful assistant for retrieving PR data based on PR numbers",
      std::move(options));
  std::cout << "--- Agent: " << agent->name << " ---\n";
  std::cout << "Query: " << QUERY << "\n";
  std::cout << "\nRunning arun...\n" << std::flush;
  auto result = co_await agent->arun(QUERY);
  std::cout << "[arun] Final Response: " << common::py_str(result.get<boost::json::value>("output")) << "\n";
  std::cout << "--- End of LangGraph ORDO Example ---\n";
}

}  // namespace

int main() {
  return examples::run_program([] { aio::run_blocking(langgraph_example_ordo); });
}
