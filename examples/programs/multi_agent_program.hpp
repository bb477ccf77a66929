#pragma once
// What the graph coordinator programs share: a weather sub-agent with the
// weather tool, a math sub-agent with add_numbers, and a coordinator
// without tools that gets both as delegation tools, all of one agent class
// on one model (a shared chat model or a model identifier).

#include "examples/programs/graph_program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "examples/tools/tools.hpp"

#include <string>

namespace tarn_agents::examples {

inline constexpr const char* MULTI_AGENT_QUERY = "What is the weather in Tokyo and what is 5 + 7?";
inline constexpr const char* WEATHER_EXPERT_INSTRUCTION =
    "You are a weather expert. You must use the get_weather tool to find weather information.";

struct CoordinatorTeam {
  std::string weather_name;
  std::string weather_instruction;
  std::string math_name;
  std::string math_instruction;
  std::string coordinator_name;
  std::string coordinator_instruction;
};

// The team of both LangGraph programs.
inline const CoordinatorTeam GRAPH_COORDINATOR_TEAM{
    "WeatherAgent",
    WEATHER_EXPERT_INSTRUCTION,
    "MathAgent",
    "You are a math expert. You must use the 'add_numbers' tool to perform addition. The tool takes two integer "
    "arguments: 'a' and 'b'.\n"
    "For example, to add 5 and 7, you would call add_numbers(a=5, b=7).",
    "CoordinatorAgent",
    "You are a coordinator agent. Your primary role is to delegate tasks to specialized agents. Based on the "
    "user's query, decide which agent (WeatherAgent or MathAgent) is best suited. If a query involves multiple "
    "aspects, delegate accordingly. Synthesize their responses."};

template <class Agent>
std::shared_ptr<Agent> make_team_agent(const std::string& name, const std::string& instruction, const ModelArg& model,
                                       std::optional<ToolList> tools,
                                       std::vector<std::shared_ptr<BaseAgent>> agents = {}) {
  LangGraphReactAgentOptions options;
  options.model = model;
  options.tools = std::move(tools);
  options.agents = std::move(agents);
  return std::make_shared<Agent>(name, instruction, std::move(options));
}

// The coordinator, built after its two sub-agents (weather first).
template <class Agent>
std::shared_ptr<Agent> make_coordinator(const CoordinatorTeam& team, const ModelArg& model) {
  auto weather = make_team_agent<Agent>(team.weather_name, team.weather_instruction, model,
                                        ToolList{tools::weather_tool_langchain()});
  auto math = make_team_agent<Agent>(team.math_name, team.math_instruction, model,
                                     ToolList{langchain_arithmetic_tools::add_numbers()});
  return make_team_agent<Agent>(team.coordinator_name, team.coordinator_instruction, model, std::nullopt,
                                {weather, math});
}

}  // namespace tarn_agents::examples
