// hello_world_a2a_langchain_reference_client_streaming
//
// Discovers the reference server on http://127.0.0.1:8001, shows its card,
// streams "Search for information about NeoAI and what's the current time?"
// to it and prints every response record whole: the references of the run
// arrive inside the records' metadata.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/pretty_print.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr const char* QUERY = "Search for information about NeoAI and what's the current time?";

// 1 when no agent is found or the remote call fails, else 0.
aio::awaitable<int> client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1(0.0);
  auto agent = std::make_shared<LangChainAgent>(
      "ReferenceClientAgent",
      "You are a helpful assistant that can delegate tasks to specialized agents.\n"
      "        You can ask the time tool server for current time information or mock Google search results.",
      std::move(options));

  auto address = discovery_address(8001);
  auto cards = agent->discover_agents(discovery_config(address));
  if (cards.empty()) {
    std::cout << missing_card_text(address, "No agents discovered. Make sure the reference server is running on " +
                                                address)
              << std::endl;
    co_return 1;
  }
  const auto& card = cards.front();
  boost::json::array skill_names;
  for (const auto& skill : card.skills) skill_names.emplace_back(skill.name);
  std::cout << "Discovered agent: " << card.name << "\n"
            << "Description: " << card.description << "\n"
            << "Skills: " << common::py_repr(skill_names) << "\n";
  std::cout << "\n" << std::string(60, '=') << "\n"
            << "Query: " << QUERY << "\n"
            << std::string(60, '=') << std::endl;

  auto stream = agent->astream_to_agent(card, QUERY);
  bool failed = false;
  while (auto record = co_await stream.next()) {
    std::cout << std::string(50, '-') << "\n"
              << pformat(*record) << "\n"
              << std::string(50, '-') << std::endl;
    failed = failed || is_failure(*record);
  }
  co_return failed ? 1 : 0;
}

}  // namespace

int main() {
  return run_program_status([] { return aio::run_blocking(client_main); });
}
