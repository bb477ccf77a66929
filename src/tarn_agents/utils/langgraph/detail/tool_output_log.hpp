#pragma once
// The logger of tool-output management.

#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

// "tarn_agents.utils.langgraph.tool_output_management", taken on first use.
logkit::Logger& tool_output_logger();

}  // namespace tarn_agents
