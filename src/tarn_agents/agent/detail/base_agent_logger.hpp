#pragma once
// The logger of the base agent's module, "tarn_agents.agent.base_agent".

#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents::base_agent_detail {

logkit::Logger& logger();

}  // namespace tarn_agents::base_agent_detail
