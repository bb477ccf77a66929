// BaseAgent's operations on remote agents forward to base_agent_a2a.
#include "tarn_agents/agent/base_agent.hpp"

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;

namespace tarn_agents {

std::vector<a2a::AgentCard> BaseAgent::discover_agents(const std::optional<A2AClientConfig>& a2a_config,
                                                       const boost::json::object& kwargs) {
  return base_agent_a2a::discover_agents(a2a_config, kwargs);
}

std::string BaseAgent::format_agent_description(const a2a::AgentCard& agent_card) {
  return base_agent_a2a::format_agent_description(agent_card);
}

boost::json::object BaseAgent::send_to_agent(const a2a::AgentCard& agent_card, const A2AMessage& message,
                                             const boost::json::object& kwargs) const {
  return base_agent_a2a::send_to_agent(name, agent_card, message, kwargs);
}

aio::awaitable<boost::json::object> BaseAgent::asend_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                              boost::json::object kwargs) const {
  return base_agent_a2a::asend_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
}

aio::AsyncGenerator<boost::json::object> BaseAgent::astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                                     boost::json::object kwargs) const {
  return base_agent_a2a::astream_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
}

}  // namespace tarn_agents
