#pragma once
// Small helpers shared by the ReAct agent's implementation files.

#include "tarn_agents/platform/logging/logger.hpp"

#include <exception>
#include <string>

namespace tarn_agents::react_detail {

// The module's logger, "tarn_agents.agent.langgraph_react_agent".
logkit::Logger& logger();

// "Agent '{name}': "
std::string agent_prefix(const std::string& name);

// The message text of the exception being handled, or of `error`.
std::string error_text(const std::exception_ptr& error);

}  // namespace tarn_agents::react_detail
