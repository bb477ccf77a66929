#pragma once
// Builds an agent's model request from the session's events: the history as
// this agent sees it (other agents' words given as context), its
// instruction, and its tools with the transfer function when it has agents
// to hand the conversation to.

#include "tarn_agents/platform/adk/event.hpp"
#include "tarn_agents/platform/adk/llm_agent.hpp"
#include "tarn_agents/platform/adk/model.hpp"

#include <vector>

namespace tarn_agents::adk {

inline constexpr const char* TRANSFER_TO_AGENT_FUNCTION = "transfer_to_agent";

// The agent's tools, followed by the transfer function when it has targets.
Tools tools_of(const LlmAgent& agent);

LlmRequest build_request(const LlmAgent& agent, const std::vector<Event>& history);

}  // namespace tarn_agents::adk
