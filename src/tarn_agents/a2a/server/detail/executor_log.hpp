#pragma once
// The logger of the base executor and of its collaborators,
// "tarn_agents.a2a.server.base_executor".

#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

logkit::Logger& executor_logger();

}  // namespace tarn_agents
