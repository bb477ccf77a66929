#pragma once
// Reaching remote agents from an agent: card discovery, sending and
// streaming to a remote agent, and the plain-text description of a card.
// The base agent's operations of the same names forward here; the sends are
// thin layers over A2AConnector that only add the agent's name to the
// blocking send's runtime error.

#include "tarn_agents/agent/a2a_client_config.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::base_agent_a2a {

// The cards published under "/.well-known/agent.json" below each discovery
// address, in address order, fetched one after the other with one blocking
// HTTP client. A failing address is logged and skipped; a summary is logged
// at the end. Further keyword arguments are accepted and ignored.
std::vector<a2a::AgentCard> discover_agents(const std::optional<A2AClientConfig>& a2a_config,
                                            const boost::json::object& kwargs = {});

// The card's description, then "Skills:" and one bullet per skill with its
// tags and examples.
std::string format_agent_description(const a2a::AgentCard& agent_card);

// A2AConnector::send_to_agent; its runtime error comes back as
// "Agent '<name>': Error in sync 'send_to_agent'. Original error: <error>".
boost::json::object send_to_agent(const std::string& agent_name, const a2a::AgentCard& agent_card,
                                  const A2AMessage& message, const boost::json::object& kwargs = {});
aio::awaitable<boost::json::object> asend_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                   boost::json::object kwargs = {});
aio::AsyncGenerator<boost::json::object> astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                          boost::json::object kwargs = {});

}  // namespace tarn_agents::base_agent_a2a
