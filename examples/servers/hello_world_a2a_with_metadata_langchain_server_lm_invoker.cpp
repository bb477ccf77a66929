// hello_world_a2a_with_metadata_langchain_server_lm_invoker [--host HOST] [--port PORT]
//
// Serves "CurrencyAgent" over A2A (default http://127.0.0.1:8885): a graph
// agent on "openai/gpt-4o-mini" with the currency tool, whose default
// configuration is the "premium_corp" tenant. A request overrides it for
// itself alone with metadata {"tool_configs": {"currency_exchange": {...}}}.
// The card keeps the weather server's name and description beside the
// currency skill, as this example has always published it. Loads ".env"
// first without overriding variables already set.

#include "examples/servers/server_frame.hpp"
#include "examples/servers/weather_card.hpp"
#include "examples/tools/langchain_currency_exchange_tool.hpp"

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/env_file.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = LANGCHAIN_WEATHER_AGENT_NAME;

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_with_metadata_langchain_server_lm_invoker");
  return instance;
}

void serve_currency_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card({SERVER_AGENT_NAME,
                               WEATHER_AGENT_DESCRIPTION,
                               {{"currency_exchange",
                                 "Currency Exchange",
                                 "Provides current currency exchange information for cities.",
                                 {"What's the currency exchange in Tokyo?", "Get currency exchange for London"},
                                 {"currency_exchange"}}},
                               {"currency_exchange"}},
                              options.host, options.port);

  LangGraphReactAgentOptions agent_options;
  agent_options.model = "openai/gpt-4o-mini";
  agent_options.tools = ToolList{std::make_shared<langchain_currency_exchange_tool::CurrencyExchangeTool>()};
  agent_options.tool_configs = boost::json::object{
      {"currency_exchange", boost::json::object{{"tenant_id", "premium_corp"}, {"auth_key", "orchard_tok_947"}}}};
  auto agent = std::make_shared<LangGraphReactAgent>(
      "CurrencyAgent", "You are a currency exchange agent. Use the currency_exchange tool for conversions.",
      std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_server(argc, argv, {.help = "Runs the LangChain Weather A2A server.", .default_port = 8885},
                    serve_currency_agent);
}
