// hello_world_a2a_mcp_langgraph
//
// One graph agent with two kinds of remote capability: the tools of the
// example weather MCP server over SSE (http://127.0.0.1:8000/sse), fetched
// at the start of every run, and the stock agent discovered on
// http://127.0.0.1:8002, registered as a tool named "StockAgent". Asks the
// agent a weather question, then calls the stock tool directly. Either side
// may be missing: its test is skipped; with neither, the program ends with
// exit status 1. Needs OPENAI_API_KEY.

#include "examples/clients/client_frame.hpp"
#include "examples/common/program.hpp"
#include "examples/mcp_configs/configs.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

constexpr int A2A_SERVER_PORT = 8002;
constexpr const char* A2A_AGENT_NAME = "StockAgent";
constexpr int MCP_SERVER_PORT = 8000;
constexpr const char* MCP_AGENT_NAME = "weather_tools";
constexpr const char* MODEL_NAME = "gpt-4.1";

constexpr const char* WEATHER_QUERY = "What's the weather forecast for tomorrow in London?";

constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can use various tools.\n"
    "        For stock-related queries (price, news, etc.), use the StockAgent tool.\n"
    "        For weather-related queries, use the get_weather_forecast tool.\n"
    "        Choose the appropriate tool based on the user's request.";

using Connections = std::map<std::string, bool>;

// The text of the error in flight; cancellation goes on.
std::string current_error_text() {
  auto error = std::current_exception();
  aio::rethrow_if_cancelled(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::pair<std::shared_ptr<LangGraphAgent>, Connections> create_agent() {
  const char* key = std::getenv("OPENAI_API_KEY");
  if (!key || !*key) throw common::ValueError("OPENAI_API_KEY environment variable not set");
  std::cout << "\nCreating LangGraphAgent..." << std::endl;
  chat::ChatOpenAIOptions model_options;
  model_options.model = MODEL_NAME;
  model_options.temperature = 0.0;
  model_options.api_key = key;
  LangGraphReactAgentOptions options;
  options.model = chat::ChatOpenAI::create(model_options);
  options.tools = ToolList{};
  auto agent = std::make_shared<LangGraphAgent>("IntegrationAgent", INSTRUCTION, std::move(options));
  return {agent, Connections{{"mcp", false}, {"a2a", false}}};
}

// Stores the configuration; the server itself is first reached by a run.
bool connect_to_mcp_server(LangGraphAgent& agent) {
  try {
    std::cout << "\nConnecting to MCP server on port " << MCP_SERVER_PORT << "..." << std::endl;
    boost::json::object config = mcp_configs::mcp_config_sse();
    config[MCP_AGENT_NAME].as_object()["api_key"] = "";
    agent.add_mcp_server(config);
    std::cout << "✅ Successfully connected to MCP server: " << MCP_AGENT_NAME << std::endl;
    return true;
  } catch (...) {
    std::cout << "⚠️ Failed to connect to MCP server: " << current_error_text() << "\n"
              << "Continuing without MCP tools..." << std::endl;
    return false;
  }
}

bool connect_to_a2a_server(LangGraphAgent& agent) {
  try {
    std::cout << "\nConnecting to A2A server on port " << A2A_SERVER_PORT << "..." << std::endl;
    const std::string address = discovery_address(A2A_SERVER_PORT);
    auto config = discovery_config(address);
    std::cout << "Discovering A2A agents..." << std::endl;
    auto cards = agent.discover_agents(config);
    std::cout << "Discovered " << cards.size() << " A2A agents" << std::endl;
    if (cards.empty()) {
      std::cout << "⚠️ " << missing_card_text(address, "No A2A agents discovered") << std::endl;
      return false;
    }
    std::cout << "Registering A2A agent: " << cards.front().name << std::endl;
    agent.register_a2a_agents(cards);
    std::cout << "✅ Successfully registered A2A agent" << std::endl;
    return true;
  } catch (...) {
    std::cout << "⚠️ Failed to connect to A2A server: " << current_error_text() << "\n"
              << "Continuing without A2A tools..." << std::endl;
    return false;
  }
}

aio::awaitable<void> test_mcp_weather_tool(std::shared_ptr<LangGraphAgent> agent) {
  std::cout << "\n=== Testing MCP Weather Tool ===\n\nQuery: " << WEATHER_QUERY << std::endl;
  std::string failure;
  try {
    const std::string query = WEATHER_QUERY;
    auto result = co_await agent->arun(query);
    const auto* output = result.find("output");
    std::cout << "✅ Response: "
              << (output ? common::py_str(output->as<boost::json::value>()) : std::string("No output")) << std::endl;
  } catch (...) {
    failure = current_error_text();
  }
  if (!failure.empty()) std::cout << "❌ Error testing MCP weather tool: " << failure << std::endl;
}

aio::awaitable<void> test_stock_agent(std::shared_ptr<LangGraphAgent> agent) {
  std::cout << "\n=== Testing Stock Agent ===" << std::endl;
  chat::ToolPtr stock_tool;
  for (const auto& tool : agent->current_resolved_tools()) {
    if (tool->name == A2A_AGENT_NAME) {
      stock_tool = tool;
      break;
    }
  }
  if (!stock_tool) {
    std::cout << "⚠️ StockAgent tool not found in agent's tools" << std::endl;
    co_return;
  }
  std::cout << "\nQuery: What is the current stock price of AAPL?" << std::endl;
  std::string failure;
  try {
    boost::json::object input;
    input["query"] = "Get current stock price for AAPL";
    auto response = co_await stock_tool->ainvoke(std::move(input));
    std::cout << "✅ Response: " << (response.is_command() ? std::string("<command>") : common::py_str(response.json()))
              << std::endl;
  } catch (...) {
    failure = current_error_text();
  }
  if (!failure.empty()) {
    std::cout << "❌ Error testing Stock Agent: " << failure << std::endl;
    std::cerr << "Stock agent test failed: " << failure << std::endl;
  }
}

aio::awaitable<int> client_main() {
  std::exception_ptr failure;
  try {
    auto [agent, connections] = create_agent();
    connections["mcp"] = connect_to_mcp_server(*agent);
    connections["a2a"] = connect_to_a2a_server(*agent);
    if (!connections["mcp"] && !connections["a2a"]) {
      std::cout << "❌ Error: Could not connect to any servers. Exiting..." << std::endl;
      co_return 1;
    }
    if (connections["mcp"]) {
      co_await test_mcp_weather_tool(agent);
    } else {
      std::cout << "\nSkipping MCP weather tool tests - MCP server not connected" << std::endl;
    }
    if (connections["a2a"]) {
      co_await test_stock_agent(agent);
    } else {
      std::cout << "\nSkipping Stock Agent tests - A2A server not connected" << std::endl;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    aio::rethrow_if_cancelled(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::cout << "\nError: " << e.what() << std::endl;
    }
    std::rethrow_exception(failure);
  }
  co_return 0;
}

}  // namespace

int main() {
  return run_program_status([] { return aio::run_blocking(client_main); });
}
