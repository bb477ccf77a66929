// guide_server [PORT]
//
// The server of docs/guide.md: the forecast agent served over A2A on
// http://127.0.0.1:PORT (8000 by default) until SIGINT or SIGTERM, with
// bounds of its own on the finished tasks it keeps, and telemetry when
// SENTRY_DSN is set. Needs OPENAI_API_KEY (and OPENAI_BASE_URL for another
// OpenAI-compatible server).

#include "forecast_tool.hpp"

#include <tarn_agents/sentry/sentry.hpp>

#include <chrono>
#include <iostream>
#include <string>

using namespace tarn_agents;

int main(int argc, char** argv) try {
  StopSignals stop_signals;  // first: every thread started later leaves SIGINT and SIGTERM to it
  const int port = argc > 1 ? std::stoi(argv[1]) : 8000;

  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1-mini";
  options.tools = ToolList{guide::forecast_tool()};
  auto agent = std::make_shared<LangGraphReactAgent>("WeatherAgent", "You answer weather questions with the forecast tool.",
                                                     std::move(options));

  a2a::AgentCard card = make_agent_card(
      {.name = "WeatherAgent",
       .description = "Answers weather questions, day by day.",
       .skills = {{.id = "forecast",
                   .name = "Forecast",
                   .description = "The weather of a city by day.",
                   .examples = {"Will it rain in Jakarta on Monday?"},
                   .tags = {"weather"}}},
       .tags = {"weather"}},
      "127.0.0.1", port);

  // Finished tasks: kept 30 minutes, at most 1,000 of them.
  auto tasks = std::make_shared<a2a::InMemoryTaskStore>(
      a2a::InMemoryTaskStoreOptions{.terminal_max_age = std::chrono::minutes(30), .terminal_max_count = 1000});
  a2a::WebApplication app = to_a2a(agent, card, {.task_store = tasks});
  setup_telemetry(app);  // nothing but a warning when SENTRY_DSN is not set
  serve(app, "127.0.0.1", port, stop_signals);
} catch (const std::exception& e) {  // no API key, the port taken, ...
  std::cerr << e.what() << "\n";
  return 1;
}
