// hello_world_a2a_langgraph_artifact_client
//
// Discovers the artifact agent on http://127.0.0.1:8999, asks it in one
// blocking call for a table and an image, prints the merged response record
// and then every artifact it holds: name, type, and a CSV preview or the
// image's size. Exit status 1 when the exchange failed.

#include "examples/clients/artifact_display.hpp"
#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>

namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr const char* QUERY =
    "Generate a data table with 5 rows and 3 columns showing Name, Age, and City and Create a simple image.";

int client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1();
  options.tools = ToolList{};
  auto agent = std::make_shared<LangGraphAgent>("AssistantAgent", DELEGATING_INSTRUCTION, std::move(options));

  auto address = discovery_address(8999);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);

  auto response = agent->send_to_agent(card, QUERY);
  std::cout << "Result: " << common::py_repr(response) << std::endl;
  const auto* artifacts = response.if_contains("artifacts");
  if (artifacts && artifacts->is_array() && !artifacts->get_array().empty()) {
    std::cout << "\n--- " << artifacts->get_array().size() << " Artifacts Received ---" << std::endl;
    for (const auto& entry : artifacts->get_array()) {
      if (entry.is_object()) {
        for (const auto& line : artifact_lines(entry.get_object())) std::cout << line << "\n";
      }
      std::cout << "---" << std::endl;
    }
    std::cout << "--- End Artifacts ---\n" << std::endl;
  }
  return is_failure(response) ? 1 : 0;
}

}  // namespace

int main() { return run_program_status(client_main); }
