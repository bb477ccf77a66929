// hello_world_a2a_langchain_reference_server [--host HOST] [--port PORT]
//
// Serves "Google Search Tool and Time Tool Server", a graph agent on the chat
// model gpt-4.1 with the time tool and the mock web search tool, whose
// outputs become references of the run (default http://127.0.0.1:8001).

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "examples/servers/server_frame.hpp"
#include "examples/tools/tools.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "Google Search Tool and Time Tool Server";

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langchain_reference_server");
  return instance;
}

void serve_reference_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card(
      {SERVER_AGENT_NAME,
       "A server that provides time and mock google search information",
       {{"time", "Time Lookup", "Provides current time information.", {"What's the time?", "Get time"}, {"time"}},
        {"google_serper",
         "Mock Google Search",
         "Provides mock google search information.",
         {"What is NeoAI?", "Get NeoAI"},
         {"google serper"}}},
       {"time", "google serper"}},
      options.host, options.port);

  chat::ChatOpenAIOptions model_options;
  model_options.model = "gpt-4.1";
  model_options.temperature = 0.0;
  LangGraphReactAgentOptions agent_options;
  agent_options.model = chat::ChatOpenAI::create(model_options);
  agent_options.tools = ToolList{std::make_shared<tools::time_tool>(), std::make_shared<tools::google_serper_tool>()};
  auto agent = std::make_shared<LangChainAgent>(
      SERVER_AGENT_NAME,
      "You are a reference tool agent that provides time and mock google search information.\n"
      "        Always use the time_tool for looking up time data. Always use the google_serper_tool to search the "
      "web.\n"
      "        Format your responses clearly and professionally.",
      std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  return run_server(argc, argv, {.help = "Runs the LangChain Weather A2A server.", .default_port = 8001},
                    serve_reference_agent);
}
