#pragma once
// The weather server whose agent builds its own language-model invoker from
// the model identifier "openai/gpt-4o". Two programs serve it under two
// names; `logger_name` is the program's own.

#include "examples/servers/server_frame.hpp"
#include "examples/servers/weather_card.hpp"
#include "examples/tools/langchain_weather_tool.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include <string>

namespace tarn_agents::examples {

inline const std::string MODEL_IDENTIFIER_SERVER_AGENT_NAME = "WeatherAgentLangChain";

inline int run_model_identifier_weather_server(int argc, char** argv, const std::string& logger_name) {
  auto& logger = LoggerManager().get_logger(logger_name);
  return run_server(
      argc, argv, {.help = "Runs the LangChain Weather A2A server.", .default_port = 8001},
      [&logger](const HostPort& options, const StopSignals& stop_signals) {
        const auto& name = MODEL_IDENTIFIER_SERVER_AGENT_NAME;
        logger.info("Starting " + name + " on http://" + options.host + ":" + std::to_string(options.port));
        auto card = make_agent_card(
            {name, "A weather agent that provides weather information for cities", {weather_skill()}, {"weather"}},
            options.host, options.port);

        LangGraphReactAgentOptions agent_options;
        agent_options.model = "openai/gpt-4o";
        agent_options.tools = ToolList{langchain_weather_tool::weather_tool()};
        auto agent = std::make_shared<LangChainAgent>(name, WEATHER_INSTRUCTION, std::move(agent_options));

        auto app = to_a2a(agent, card);
        logger.info("A2A application configured. Starting Uvicorn server...");
        serve(app, options.host, options.port, stop_signals);
      });
}

}  // namespace tarn_agents::examples
