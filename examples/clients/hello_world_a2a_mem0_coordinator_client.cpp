// hello_world_a2a_mem0_coordinator_client
//
// Discovers the memory coordinator on http://127.0.0.1:8002 and streams it
// four queries, each as a new task: an introduction, then questions that
// only the coordinator's long-term memory can answer. Prints every response
// record as it arrives and each turn's full response, then a summary of
// what the coordinator should have remembered. Exit status 1 when no agent
// is found.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/env_loader.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <iostream>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string RULE(60, '=');

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_mem0_coordinator_client");
  return instance;
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Streams one query and returns {"content": every non-empty content of the
// turn, joined}. An error that escapes the stream falls back to one blocking
// request.
aio::awaitable<boost::json::object> run_memory_test(std::shared_ptr<LangGraphAgent> client_agent,
                                                    a2a::AgentCard agent_card, int test_num, std::string title,
                                                    std::string query) {
  std::cout << "\n" << RULE << "\nTEST " << test_num << ": " << title << "\n"
            << RULE << "\nQuery: " << query << "\nStreaming response:" << std::endl;
  std::string full_response;
  int chunk_count = 0;
  std::exception_ptr streaming_error;
  try {
    auto stream = client_agent->astream_to_agent(agent_card, query);
    while (auto record = co_await stream.next()) {
      ++chunk_count;
      logger().debug("Chunk " + std::to_string(chunk_count) + ": " + common::py_repr(*record));
      const std::string content = content_of(*record);
      if (!content.empty()) {
        std::cout << content << std::endl;
        full_response += content;
      } else {
        std::cout << "[No content in chunk]" << std::flush;
      }
    }
    logger().debug("Total chunks received: " + std::to_string(chunk_count));
  } catch (...) {
    streaming_error = std::current_exception();
  }
  if (streaming_error) {
    aio::rethrow_if_cancelled(streaming_error);
    const std::string error = error_text(streaming_error);
    std::cout << "\n❌ Streaming error: " << error << "\n⚠️  Falling back to synchronous request..." << std::endl;
    std::exception_ptr fallback_error;
    try {
      auto response = co_await client_agent->asend_to_agent(agent_card, query);
      const std::string content = content_of(response);
      full_response = content.empty() ? "Error: No content received" : content;
      std::cout << full_response << std::endl;
    } catch (...) {
      fallback_error = std::current_exception();
    }
    if (fallback_error) {
      aio::rethrow_if_cancelled(fallback_error);
      const std::string second = error_text(fallback_error);
      std::cout << "❌ Fallback also failed: " << second << std::endl;
      full_response = "Error: Both streaming and fallback failed. Streaming error: " + error +
                      ", Fallback error: " + second;
    }
  }
  std::cout << "\n📝 Full response: " << full_response << std::endl;
  boost::json::object result;
  result["content"] = full_response;
  co_return result;
}

struct Turn {
  const char* title;
  const char* query;
};

constexpr Turn TURNS[] = {
    {"Memory Introduction", "My name is Alex. I live in Singapore. Please remember this."},
    {"Memory Recall & Greeting", "Where do I live, and please greet me by name?"},
    {"Calculation & Location Facts", "Please calculate 15 * 23 and tell me some general facts about where I live."},
    {"Memory Recall of Previous Calculation", "What calculation did I ask for and what was the result?"},
};

aio::awaitable<void> test_memory_persistence(std::shared_ptr<LangGraphAgent> client_agent, a2a::AgentCard agent_card) {
  for (int i = 0; i < 4; ++i) {
    const std::string title = TURNS[i].title;
    const std::string query = TURNS[i].query;
    co_await run_memory_test(client_agent, agent_card, i + 1, title, query);
    if (i > 0) continue;
    std::cout << "Memory stored: The agent should now remember your name and location" << std::endl;
    // The only pause: the service may still be saving the first turn.
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::seconds(2));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }

  std::cout << "\n" << RULE << "\nMEMORY TEST SUMMARY\n" << RULE << "\n"
            << "✅ The Mem0 Memory-enabled Coordinator should have:\n"
            << "   - Remembered your name (Alex)\n"
            << "   - Remembered your location (Singapore)\n"
            << "   - Used memory context in responses (Turn 2, 3, 4)\n"
            << "   - Coordinated with sub-agents while maintaining memory (Turn 3, 4)\n"
            << "   - Retrieved relevant memories for each query\n"
            << "   - Enhanced memory understanding over time (e.g., 'Is from Singapore')\n"
            << "\n📝 Note: This A2A streaming version mirrors the direct example but uses agent-to-agent "
               "communication!\n"
            << "\n🔍 STREAMING DIAGNOSTICS:\n"
            << RULE << "\n"
            << "If you see 'Performing agent tasks' repeatedly:\n"
            << "- This indicates the server is not properly streaming\n"
            << "- The agent may be failing due to API key issues\n"
            << "- Check server logs for OpenAI API authentication errors\n"
            << "- With valid API keys, you should see real-time content streaming" << std::endl;
}

aio::awaitable<int> client_main() {
  LangGraphReactAgentOptions options;
  options.model = gpt_4_1();
  options.tools = ToolList{};
  // Never run: it only reaches the remote agent.
  auto client_agent = std::make_shared<LangGraphAgent>(
      "MemoryTestClient", "You are a client that tests memory capabilities of agents.", std::move(options));
  auto address = discovery_address(8002);

  std::cout << "🔍 Discovering Mem0 Memory-enabled Coordinator Agent..." << std::endl;
  auto cards = client_agent->discover_agents(discovery_config(address));
  if (cards.empty()) {
    std::cout << "❌ "
              << missing_card_text(address,
                                   "No agents discovered. Make sure the Mem0 coordinator server is running on " + address)
              << std::endl;
    co_return 1;
  }
  const auto& card = cards.front();
  boost::json::array skill_names;
  for (const auto& skill : card.skills) skill_names.emplace_back(skill.name);
  std::cout << "✅ Found agent: " << card.name << "\n"
            << "   Description: " << card.description << "\n"
            << "   Skills: " << common::py_repr(skill_names) << std::endl;
  co_await test_memory_persistence(client_agent, card);
  co_return 0;
}

}  // namespace

int main() {
  // The file's values replace variables already set.
  load_local_env();
  return run_program_status([] { return aio::run_blocking(client_main); });
}
