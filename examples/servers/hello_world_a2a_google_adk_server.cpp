// hello_world_a2a_google_adk_server [--host HOST] [--port PORT]
//
// Serves "GoogleADKWeatherAgent", a Google ADK agent on "gemini-2.0-flash"
// with the weather function, over A2A (default http://127.0.0.1:8002).

#include "examples/servers/server_frame.hpp"
#include "examples/servers/weather_card.hpp"
#include "examples/tools/adk_function_tools.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"
#include "tarn_agents/utils/logger_manager.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "GoogleADKWeatherAgent";

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_google_adk_server");
  return instance;
}

void serve_google_adk_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card({SERVER_AGENT_NAME,
                               "A weather agent based on Google ADK that provides weather information for cities.",
                               {weather_skill()},
                               {"weather"}},
                              options.host, options.port);

  GoogleADKAgentOptions agent_options;
  agent_options.tools = {adk_function_tools::weather_tool_adk()};
  agent_options.description = "A weather agent that provides weather information for cities.";
  auto agent = std::make_shared<GoogleADKAgent>(SERVER_AGENT_NAME, WEATHER_INSTRUCTION, "gemini-2.0-flash",
                                                std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  return run_server(argc, argv, {.help = "Runs the Google ADK Weather A2A server.", .default_port = 8002},
                    serve_google_adk_agent);
}
