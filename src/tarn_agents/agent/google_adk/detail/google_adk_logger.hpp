#pragma once
// The logger of the Google ADK agent's module.

#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

logkit::Logger& google_adk_logger();

}  // namespace tarn_agents
