// hello_world_stock_a2a_server [--host HOST] [--port PORT]
//
// Serves "StockAgent" over A2A on all interfaces (default
// http://0.0.0.0:8002): a graph agent on the chat model gpt-4.1 with the
// stock price and stock news tools. Each skill of its card publishes the
// JSON Schema of its tool's arguments as "input_schema". The card's address
// is the bind address as given.

#include "examples/servers/server_frame.hpp"
#include "examples/tools/stock_tools.hpp"

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "StockAgent";

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.hello_world_stock_a2a_server");
  return instance;
}

// The two tools, price first; the agent is given this list.
ToolList stock_tools() { return ToolList{stock_tools::get_stock_price(), stock_tools::get_stock_news()}; }

void serve_stock_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card(
      {SERVER_AGENT_NAME,
       "Provides stock market information including prices and news.",
       {{"get_stock_price",
         "Get Stock Price",
         "Retrieves the current stock price and performance data for a given symbol.",
         {"What's the price of AAPL?", "Stock price for MSFT"},
         {"finance", "stocks", "price"}},
        {"get_stock_news",
         "Get Stock News",
         "Fetches recent news articles for a specified stock symbol.",
         {"Latest news for GOOGL", "Stock news for TSLA over last 3 days"},
         {"finance", "stocks", "news"}}},
       {"finance", "stocks"}},
      options.host, options.port);
  // Skill ids are the tools' names: a caller can build the tool's arguments.
  card.skills[0].extra["input_schema"] = stock_tools::StockPriceInput();
  card.skills[1].extra["input_schema"] = stock_tools::StockNewsInput();

  chat::ChatOpenAIOptions model_options;
  model_options.model = "gpt-4.1";
  model_options.temperature = 0.0;
  LangGraphReactAgentOptions agent_options;
  agent_options.model = chat::ChatOpenAI::create(model_options);
  agent_options.tools = stock_tools();
  agent_options.kwargs = boost::json::object{{"verbose", true}};
  auto agent = std::make_shared<LangGraphAgent>(
      SERVER_AGENT_NAME,
      "You are a Stock Agent. You can get stock prices and news. Use your tools to answer user queries.",
      std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  return run_server(argc, argv,
                    {.help = "Runs the StockAgent A2A server.", .default_host = "0.0.0.0", .default_port = 8002},
                    serve_stock_agent);
}
