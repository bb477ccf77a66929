// hello_world_tool_output_client
//
// Discovers the data visualization agent on http://127.0.0.1:8885 and
// streams "Generate sales data for 1000 months and create a bar chart from
// it" to it: the server stores the generated data and charts it from the
// stored output. Prints the content and the metadata of every response
// record as it arrives. Exit status 1 when no agent is found or the stream
// reported a failure.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/record_printing.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/env_file.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr const char* QUERY = "Generate sales data for 1000 months and create a bar chart from it";

aio::awaitable<int> client_main() {
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4o-mini";
  // Never run: it only reaches the remote agent.
  auto agent =
      std::make_shared<LangGraphReactAgent>("Client", "You request data visualization services.", std::move(options));

  auto address = discovery_address(8885);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);

  const bool failed = co_await print_stream(agent->astream_to_agent(card, QUERY), RecordLayout::RUNNING_TEXT);
  std::cout << "\n\n" << std::flush;
  co_return failed ? 1 : 0;
}

}  // namespace

int main() {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_program_status([] { return aio::run_blocking(client_main); });
}
