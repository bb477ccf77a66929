// hello_world_a2a_langflow_client
//
// Discovers the Langflow example server on http://127.0.0.1:8787, lists
// the cards it found and streams "Tell me a short story about a robot
// learning to paint" to the first, printing each record's content as it
// arrives ("[status] content" for a record that is no success), a line for
// each final record and the number of records received. The client agent
// is a Langflow agent that never runs its own flow, but building it needs
// LANGFLOW_API_KEY (any key; also read from a local .env file). Exits 1
// when no agent card is found, when the remote call fails (an error record
// or a failed task) and when the stream breaks.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/langflow_example.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/utils/env_file.hpp"
#include "tarn_agents/utils/logger_manager.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/serialize.hpp>

#include <iostream>

namespace aio = tarn_agents::aio;
namespace json = boost::json;
namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string QUERY = "Tell me a short story about a robot learning to paint";

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langflow_client");
  return instance;
}

std::string text_field(const json::object& record, std::string_view key, const std::string& fallback) {
  const auto* value = record.if_contains(key);
  if (!value) return fallback;
  return value->is_string() ? std::string(value->get_string()) : json::serialize(*value);
}

aio::awaitable<int> client_main() {
  auto agent = std::make_shared<LangflowAgent>(
      "LangflowA2AClient", "You are a client agent for testing A2A streaming communication with Langflow servers",
      "dummy-flow-id", LangflowAgentOptions{.description = "Client agent for A2A streaming testing"});
  const std::string address = discovery_address(LANGFLOW_SERVER_PORT);

  std::cout << "🔍 Discovering A2A agents..." << std::endl;
  auto cards = agent->discover_agents(discovery_config(address));
  if (cards.empty()) {
    if (auto refusal = agent_card_refusal(address)) {
      logger().error("❌ An agent card was found at " + agent_card_address(address) + " but refused: " + *refusal);
      co_return 1;
    }
    logger().error("❌ No agents discovered!");
    std::cout << "💡 Make sure the A2A server is running:" << std::endl;
    std::cout << "   build/release/examples/bin/hello_world_a2a_langflow_server" << std::endl;
    co_return 1;
  }
  std::cout << "✅ Discovered " << cards.size() << " agent(s):" << std::endl;
  for (std::size_t i = 0; i < cards.size(); ++i)
    std::cout << "  " << i + 1 << ". " << cards[i].name << " - " << cards[i].description << std::endl;

  std::cout << "\n📡 Streaming Query: " << QUERY << std::endl;
  std::cout << "🎯 Response (streaming):" << std::endl;
  std::cout << std::string(50, '-') << std::endl;

  int received = 0;
  bool failed = false;
  std::optional<std::string> stream_error;
  try {
    auto stream = agent->astream_to_agent(cards.front(), QUERY);
    while (auto record = co_await stream.next()) {
      ++received;
      const std::string content = text_field(*record, "content", "");
      const std::string status = text_field(*record, "status", "unknown");
      failed = failed || is_failure(*record);
      if (!content.empty()) {
        if (status == "success") {
          std::cout << content << std::endl;
        } else {
          std::cout << "\n[" << status << "] " << content << std::endl;
        }
      }
      const auto* final = record->if_contains("final");
      if (final && final->is_bool() && final->get_bool())
        std::cout << "\n\n✅ Stream completed! (" << received << " chunks received)" << std::endl;
    }
  } catch (const std::exception& e) {
    stream_error = e.what();
  }
  if (stream_error) {
    logger().error("❌ Streaming error: " + *stream_error);
    std::cout << "Error during A2A streaming: " << *stream_error << std::endl;
    co_return 1;
  }
  co_return failed ? 1 : 0;
}

}  // namespace

int main() {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_program_status([] { return aio::run_blocking(client_main); });
}
