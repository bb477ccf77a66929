#pragma once
// Waiting for an A2A server to publish its card, so that a script can start
// a server and call it as soon as it answers.

#include "tarn_agents/platform/a2a/agent_card.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace a2a = tarn_agents::a2a;

namespace tarn_agents::examples {

// GETs "{base_url}/.well-known/agent.json" (trailing slashes of the address
// dropped) until it answers a valid card, pausing `interval` between tries;
// none when `timeout` passes first.
std::optional<a2a::AgentCard> wait_for_agent_card(const std::string& base_url, std::chrono::milliseconds timeout,
                                                  std::chrono::milliseconds interval = std::chrono::milliseconds(100));

}  // namespace tarn_agents::examples
