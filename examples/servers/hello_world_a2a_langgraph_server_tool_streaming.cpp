// hello_world_a2a_langgraph_server_tool_streaming [--host HOST] [--port PORT]
//
// Serves "TimeWeatherAgentLangGraph" over A2A (default
// http://127.0.0.1:8003): a graph agent on "openai/gpt-4.1" whose one tool
// streams the events of an inner time-and-weather agent, with the per-tool
// time format "%d-%m-%Y %H:%M:%S". Loads ".env" first without overriding
// variables already set; the inner agent's model is DEFAULT_MODEL
// ("openai/gpt-4o" when unset).

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "examples/servers/server_frame.hpp"
#include "examples/tools/tools.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/utils/env_file.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

namespace logkit = tarn_agents::logkit;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SERVER_AGENT_NAME = "TimeWeatherAgentLangGraph";

constexpr const char* INSTRUCTION =
    "You are a helpful time and weather assistant.\n"
    "\n"
    "You can provide current time information and weather forecasts.\n"
    "\n"
    "You have access to a specialized LangGraph agent that can:\n"
    "- Get the current time and date in various formats\n"
    "- Provide weather information for specific cities (Jakarta, Singapore, Tokyo, London, New York)\n"
    "- Handle combined time and weather queries\n"
    "\n"
    "When given a task:\n"
    "1. Use the langgraph_streaming_tool to execute time and weather queries\n"
    "2. Be specific about what information is requested\n"
    "3. Provide clear, formatted responses about the time or weather information\n"
    "4. For weather queries, specify the city name clearly\n"
    "\n"
    "Always use the agent wrapper tool for time and weather requests. Format your responses clearly and "
    "professionally.";

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.examples.hello_world_a2a_langgraph_server_tool_streaming");
  return instance;
}

void serve_time_weather_agent(const HostPort& options, const StopSignals& stop_signals) {
  logger().info("Starting " + SERVER_AGENT_NAME + " on http://" + options.host + ":" + std::to_string(options.port));
  auto card = make_agent_card(
      {SERVER_AGENT_NAME,
       "A time and weather agent that can provide current time information and weather data for specific cities",
       {{"time_queries",
         "Time Information",
         "Provides current time and date information in various formats.",
         {"What time is it now?", "Get the current date and time", "Show me the time in ISO format",
          "What's the current timestamp?"},
         {"time", "date", "timestamp"}},
        {"weather_info",
         "Weather Information",
         "Provides weather information for specific cities.",
         {"What's the weather in Jakarta?", "Weather in Tokyo and Singapore", "Check weather for New York",
          "Get weather for London"},
         {"weather", "city", "location"}},
        {"combined_queries",
         "Time and Weather Combined",
         "Handles queries that combine both time and weather information.",
         {"What time is it and what's the weather in Jakarta?", "Current time and weather in Tokyo",
          "Tell me the time and weather for Singapore"},
         {"time", "weather", "combined"}}},
       {"time", "weather", "assistant"}},
      options.host, options.port);

  // Builds its inner agent first, so its failure comes before the outer one.
  auto streaming_tool = std::make_shared<tools::langgraph_streaming_tool>();
  LangGraphReactAgentOptions agent_options;
  agent_options.model = "openai/gpt-4.1";
  agent_options.tools = ToolList{streaming_tool};
  agent_options.tool_configs =
      boost::json::object{{"langgraph_streaming_tool", boost::json::object{{"time_format", "%d-%m-%Y %H:%M:%S"}}}};
  auto agent = std::make_shared<LangChainAgent>(SERVER_AGENT_NAME, INSTRUCTION, std::move(agent_options));

  auto app = to_a2a(agent, card);
  logger().info("A2A application configured. Starting Uvicorn server...");
  serve(app, options.host, options.port, stop_signals);
}

}  // namespace

int main(int argc, char** argv) {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_server(argc, argv, {.help = "Runs the LangGraph Agent Wrapper A2A server.", .default_port = 8003},
                    serve_time_weather_agent);
}
