// BaseAgent's operations on remote agents forward to base_agent_a2a.
#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/agent/agent_operations.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"

#include <exception>
#include <memory>

namespace tarn_agents {

std::vector<a2a::AgentCard> BaseAgent::discover_agents(const std::optional<A2AClientConfig>& a2a_config,
                                                       const boost::json::object& kwargs) {
  ordo_core::TracedCall span(base_agent_operations().discover_agents);
  return base_agent_a2a::discover_agents(a2a_config, kwargs);
}

std::string BaseAgent::format_agent_description(const a2a::AgentCard& agent_card) {
  ordo_core::TracedCall span(base_agent_operations().format_agent_description);
  return base_agent_a2a::format_agent_description(agent_card);
}

boost::json::object BaseAgent::send_to_agent(const a2a::AgentCard& agent_card, const A2AMessage& message,
                                             const boost::json::object& kwargs) const {
  ordo_core::TracedCall span(base_agent_operations().send_to_agent);
  return base_agent_a2a::send_to_agent(name, agent_card, message, kwargs);
}

aio::awaitable<boost::json::object> BaseAgent::asend_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                              boost::json::object kwargs) const {
  ordo_core::TracedCoroutine span(base_agent_operations().asend_to_agent);
  co_return co_await base_agent_a2a::asend_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
}

aio::AsyncGenerator<boost::json::object> BaseAgent::astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                                     boost::json::object kwargs) const {
  auto chunks = base_agent_a2a::astream_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
  if (!base_agent_operations().astream_to_agent.traced()) return chunks;
  // Traced: the span opens at the first read and ends with the stream.
  auto inner = std::make_shared<aio::AsyncGenerator<boost::json::object>>(std::move(chunks));
  return aio::AsyncGenerator<boost::json::object>(
      [inner](aio::Yield<boost::json::object> yield) -> aio::awaitable<void> {
        ordo_core::TracedCoroutine span(base_agent_operations().astream_to_agent);
        std::exception_ptr failure;
        try {
          while (auto chunk = co_await inner->next()) co_await yield(std::move(*chunk));
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure) co_return;
        // Read no further (closed, cancelled): the exchange with the remote
        // agent ends here, before the span does.
        co_await aio::clear_cancellation();
        (void)co_await aio::aclose_catching(*inner);
        std::rethrow_exception(failure);
      });
}

}  // namespace tarn_agents
