#pragma once
// The logger of the agent executor and its planner, handed out by the core
// library's logger manager.

#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents::executor_detail {

// "tarn_agents.executor.agent_executor"
logkit::Logger& logger();

}  // namespace tarn_agents::executor_detail
