// hello_world_a2a_langchain_server [--host HOST] [--port PORT]
//
// Serves "Weather Agent LangChain", a graph agent on the chat model gpt-4.1
// with the weather tool, over A2A (default http://127.0.0.1:8001).

#include "examples/servers/server_frame.hpp"
#include "examples/servers/weather_card.hpp"
#include "examples/tools/langchain_weather_tool.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = LANGCHAIN_WEATHER_AGENT_NAME;

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langchain_server");
  return instance;
}

void serve_weather_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card({SERVER_AGENT_NAME,
                               WEATHER_AGENT_DESCRIPTION,
                               {weather_skill()},
                               {"weather"}},
                              options.host, options.port);

  chat::ChatOpenAIOptions model_options;
  model_options.model = "gpt-4.1";
  model_options.temperature = 0.0;
  LangGraphReactAgentOptions agent_options;
  agent_options.model = chat::ChatOpenAI::create(model_options);
  agent_options.tools = ToolList{langchain_weather_tool::weather_tool()};
  auto agent = std::make_shared<LangChainAgent>(SERVER_AGENT_NAME, WEATHER_INSTRUCTION, std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  return run_server(argc, argv, {.help = "Runs the LangChain Weather A2A server.", .default_port = 8001},
                    serve_weather_agent);
}
