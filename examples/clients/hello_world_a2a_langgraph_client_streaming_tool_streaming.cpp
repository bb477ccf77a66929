// hello_world_a2a_langgraph_client_streaming_tool_streaming
//
// Discovers the tool-streaming server on http://127.0.0.1:8003, lists its
// cards, streams "what time is it and what is the weather in jakarta?" to it
// and prints every response record whole: the inner agent's tool events
// arrive as working records. Failures of discovery or of the stream are
// reported with hints.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/pretty_print.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"

#include <exception>
#include <iostream>

namespace aio = tarn_agents::aio;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr const char* QUERY = "what time is it and what is the weather in jakarta?";

constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can help with various tasks\n"
    "        by delegating to specialized agents. You have access to time and weather\n"
    "        agents that can provide current time information and weather data\n"
    "        for specific cities.\n"
    "\n"
    "        When users ask for time or weather-related tasks, delegate them to the\n"
    "        time/weather agent. Provide clear summaries of the results and help\n"
    "        interpret the information that's provided.";

// Discovery, the card listing and the stream; 1 when no agent is found or
// the remote call fails, else 0.
aio::awaitable<int> discover_and_stream(std::shared_ptr<LangChainAgent> agent, std::string address) {
  auto cards = agent->discover_agents(discovery_config(address));
  if (cards.empty()) {
    std::cout << "❌ "
              << missing_card_text(address, "No time & weather agents found!\n"
                                            "   Make sure the agent server is running on " + address)
              << std::endl;
    co_return 1;
  }
  std::cout << "✅ Found " << cards.size() << " time & weather agent(s)" << std::endl;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    std::cout << "   " << i + 1 << ". " << cards[i].name << ": " << cards[i].description << std::endl;
    if (cards[i].skills.empty()) continue;
    std::string names;
    for (const auto& skill : cards[i].skills) names += (names.empty() ? "" : ", ") + skill.name;
    std::cout << "      Skills: " << names << std::endl;
  }
  std::cout << "📝 Task: " << QUERY << std::endl;
  auto stream = agent->astream_to_agent(cards.front(), QUERY);
  bool failed = false;
  while (auto record = co_await stream.next()) {
    std::cout << std::string(40, '-') << "\n" << pformat(*record) << std::endl;
    failed = failed || is_failure(*record);
  }
  std::cout << "\n" << std::string(60, '=') << std::endl;
  std::cout << "\n🎉 Time & Weather agent task finished!" << std::endl;
  co_return failed ? 1 : 0;
}

aio::awaitable<int> client_main() {
  std::cout << "🚀 Starting Time & Weather Agent Client Demo\n" << std::string(60, '=') << std::endl;
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4o";
  // Never run: it only reaches the remote agent.
  auto agent = std::make_shared<LangChainAgent>("TimeWeatherAssistantAgentLangChain", INSTRUCTION, std::move(options));
  auto address = discovery_address(8003);
  std::cout << "🔍 Discovering available time & weather agents..." << std::endl;

  std::exception_ptr failure;
  int status = 0;
  try {
    status = co_await discover_and_stream(agent, address);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return status;
  aio::rethrow_if_cancelled(failure);
  std::string error;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  std::cout << "❌ Error during time & weather query: " << error << "\n"
            << "   Make sure:\n"
            << "   1. The time & weather server is running (examples/bin/hello_world_a2a_langgraph_server_tool_streaming)\n"
            << "   2. OPENAI_API_KEY is set in your environment" << std::endl;
  co_return 1;
}

}  // namespace

int main() {
  return run_program_status([] { return aio::run_blocking(client_main); });
}
