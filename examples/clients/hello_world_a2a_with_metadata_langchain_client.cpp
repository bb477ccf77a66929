// hello_world_a2a_with_metadata_langchain_client
//
// Discovers the currency agent on http://127.0.0.1:8885 and streams
// "Convert 100 USD to EUR" to it twice: first with no metadata, so the
// server's default tool configuration (tenant "premium_corp") converts,
// then with metadata whose "tool_configs" entry switches the currency tool
// to tenant "standard_business" for that request alone. Prints the content
// and the metadata of every response record as it arrives. Exit status 1
// when no agent is found or a stream reported a failure.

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

constexpr const char* QUERY = "Convert 100 USD to EUR";

aio::awaitable<int> client_main() {
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4o-mini";
  // Never run: it only reaches the remote agent.
  auto agent = std::make_shared<LangGraphReactAgent>("Client", "You request currency services.", std::move(options));

  auto address = discovery_address(8885);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);

  std::cout << "🚀 RunnableConfig Demo: Agent Defaults vs Runtime Overrides\n" << std::string(60, '=') << std::endl;

  std::cout << "📊 Test 1: Agent Defaults\n" << "Query: " << QUERY << std::endl;
  bool failed = co_await print_stream(agent->astream_to_agent(card, QUERY), RecordLayout::LINES);
  std::cout << "\n" << std::endl;

  std::cout << "📊 Test 2: Runtime Override\n"
            << "Query: " << QUERY << "\n"
            << "Metadata: Overriding to standard_business tenant" << std::endl;
  boost::json::object metadata{
      {"tool_configs",
       boost::json::object{{"currency_exchange",
                            boost::json::object{{"tenant_id", "standard_business"}, {"auth_key", "maritime_tok_802"}}}}}};
  boost::json::object kwargs{{"metadata", std::move(metadata)}};
  const bool override_failed =
      co_await print_stream(agent->astream_to_agent(card, QUERY, std::move(kwargs)), RecordLayout::LINES);
  failed = failed || override_failed;
  std::cout << "\n" << std::endl;
  std::cout << "✅ Demo completed! Notice different rates between premium_corp and standard_business." << std::endl;
  co_return failed ? 1 : 0;
}

}  // namespace

int main() {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_program_status([] { return aio::run_blocking(client_main); });
}
