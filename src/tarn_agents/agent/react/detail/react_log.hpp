#pragma once
// Small helpers shared by the ReAct agent's implementation files.

#include "tarn_agents/platform/logging/logger.hpp"

#include <string>

namespace tarn_agents::react_detail {

// The module's logger, "tarn_agents.agent.langgraph_react_agent".
logkit::Logger& logger();

// "Agent '{name}': "
std::string agent_prefix(const std::string& name);

}  // namespace tarn_agents::react_detail
