#include "tarn_agents/agent/tool_managers/a2a_tool_manager.hpp"

#include "tarn_agents/utils/a2a_connector.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <exception>

namespace tarn_agents {

namespace json = boost::json;

namespace {

logkit::Logger& a2a_manager_logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.utils.langgraph.tool_managers.a2a_tool_manager");
  return log;
}

json::object query_schema() {
  return json::object{
      {"type", "object"},
      {"properties",
       {{"query", {{"type", "string"}, {"description", "The message to send to the external agent."}}}}},
      {"required", json::array{"query"}}};
}

std::string describe_card(const a2a::AgentCard& agent_card) {
  const std::string use = agent_card.description.empty() ? "collaborate with this agent" : agent_card.description;
  return "Communicate with external agent '" + agent_card.name + "'. Use this when you need to: " + use;
}

// The text a tool call answers with: the merged response's "content" (its
// text form when it is not a text), or the whole response's text form.
std::string answer_text(const json::object& response) {
  const json::value* content = response.if_contains("content");
  if (!content) return common::py_str(response);
  if (content->is_string()) return std::string(content->get_string());
  return common::py_str(*content);
}

std::string failure_text(const a2a::AgentCard& agent_card, const std::exception_ptr& error) {
  const std::string error_msg =
      "A2A communication with '" + agent_card.name + "' failed: " + common::exception_message(error);
  a2a_manager_logger().error("A2AToolManager: " + error_msg);
  return error_msg;
}

// The tool's call: the same exchange as `communicate_with_agent`, awaited on
// the caller's loop, so it holds no thread and a cancelled run stops it.
aio::awaitable<chat::ToolOutput> communicate_on_loop(a2a::AgentCard agent_card, std::string query) {
  std::string answer;
  try {
    a2a_manager_logger().debug("A2AToolManager: Sending A2A message to '" + agent_card.name + "'");
    auto exchange = A2AConnector::asend_to_agent(agent_card, A2AMessage(std::move(query)));
    json::object response = co_await std::move(exchange);
    a2a_manager_logger().debug("A2AToolManager: Received A2A response from '" + agent_card.name + "'");
    answer = answer_text(response);
  } catch (...) {
    aio::rethrow_if_cancelled();
    answer = failure_text(agent_card, std::current_exception());
  }
  co_return chat::ToolOutput(std::move(answer));
}

}  // namespace

std::string communicate_with_agent(const a2a::AgentCard& agent_card, const std::string& query) {
  try {
    a2a_manager_logger().debug("A2AToolManager: Sending A2A message to '" + agent_card.name + "'");
    json::object response = A2AConnector::send_to_agent(agent_card, query);
    a2a_manager_logger().debug("A2AToolManager: Received A2A response from '" + agent_card.name + "'");
    return answer_text(response);
  } catch (...) {
    aio::rethrow_if_cancelled();
    return failure_text(agent_card, std::current_exception());
  }
}

chat::Tools& A2AToolManager::register_resources(const std::vector<a2a::AgentCard>& agent_cards) {
  registered_agents = agent_cards;
  chat::Tools tools;
  tools.reserve(agent_cards.size());
  for (const auto& card : agent_cards) tools.push_back(_create_a2a_tool(card));
  created_tools = std::move(tools);
  a2a_manager_logger().info("A2AToolManager: Created " + std::to_string(created_tools.size()) +
                            " A2A communication tools");
  return created_tools;
}

std::vector<std::string> A2AToolManager::get_resource_names() const {
  std::vector<std::string> names;
  names.reserve(registered_agents.size());
  for (const auto& card : registered_agents) names.push_back(card.name);
  return names;
}

chat::ToolPtr A2AToolManager::_create_a2a_tool(const a2a::AgentCard& agent_card) const {
  // Not a coroutine: it hands the card and query to one by value.
  auto communicate = [agent_card](json::object args, const chat::RunConfig&) {
    std::string query(args.at("query").as_string());
    return communicate_on_loop(agent_card, std::move(query));
  };
  return chat::StructuredTool::from_function(agent_card.name, describe_card(agent_card), query_schema(),
                                             std::move(communicate));
}

}  // namespace tarn_agents
