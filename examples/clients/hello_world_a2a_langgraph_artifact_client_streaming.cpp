// hello_world_a2a_langgraph_artifact_client_streaming
//
// Discovers the artifact agent on http://127.0.0.1:8999, streams a request
// for an image and a ten-row table to it, prints the content of every
// response record and shows the artifacts of every successful record as they
// arrive. Exit status 1 when the stream ends with an error.

#include "examples/clients/artifact_display.hpp"
#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr const char* QUERY = "Generate me just 1 single image and a table data of 10 rows";

aio::awaitable<int> client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1();
  options.tools = ToolList{};
  auto agent = std::make_shared<LangGraphAgent>("AssistantAgent", DELEGATING_INSTRUCTION, std::move(options));

  auto address = discovery_address(8999);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);

  bool failed = false;
  auto stream = agent->astream_to_agent(card, QUERY);
  while (auto record = co_await stream.next()) {
    if (auto content = content_of(*record); !content.empty()) std::cout << content << std::endl;
    failed = failed || is_failure(*record);
    const auto* status = record->if_contains("status");
    const auto* artifacts = record->if_contains("artifacts");
    if (!status || *status != "success" || !artifacts || !artifacts->is_array() || artifacts->get_array().empty()) {
      continue;
    }
    for (const auto& entry : artifacts->get_array()) {
      std::cout << "\n--- Artifact Received ---" << std::endl;
      if (!entry.is_object()) continue;
      for (const auto& line : artifact_lines(entry.get_object())) std::cout << line << "\n";
    }
    std::cout << "--- End Artifact ---\n" << std::endl;
  }
  co_return failed ? 1 : 0;
}

}  // namespace

int main() {
  return run_program_status([] { return aio::run_blocking(client_main); });
}
