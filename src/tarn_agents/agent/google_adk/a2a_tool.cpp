#include "tarn_agents/agent/google_adk/detail/a2a_tool.hpp"

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/platform/adk/langchain_tool.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"

namespace json = boost::json;

namespace tarn_agents {

A2ATool::A2ATool(a2a::AgentCard card)
    : chat::BaseTool("a2a_tool", "A tool that communicates with an A2A agent.",
                     json::object{{"type", "object"},
                                  {"properties", json::object{{"query", json::object{{"type", "string"}}}}},
                                  {"required", json::array{"query"}}}),
      agent_card(std::move(card)) {}

aio::awaitable<chat::ToolOutput> A2ATool::arun(json::object args, const chat::RunConfig&) {
  std::string query(args.at("query").as_string());
  // Awaited on the run's own loop: no thread waits while the remote agent works.
  json::object reply = co_await A2AConnector::asend_to_agent(agent_card, A2AMessage(std::move(query)));
  co_return chat::ToolOutput(json::value(std::move(reply)));
}

adk::ToolPtr create_a2a_tool(const a2a::AgentCard& agent_card) {
  auto tool = std::make_shared<A2ATool>(agent_card);
  tool->name = agent_card.name;
  tool->description = BaseAgent::format_agent_description(agent_card);
  return std::make_shared<adk::LangchainTool>(tool);
}

}  // namespace tarn_agents
