#pragma once
// The logger of the Langflow agent's module.

#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

logkit::Logger& langflow_agent_logger();

}  // namespace tarn_agents
