#include "tarn_agents/agent/detail/base_agent_logger.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents::base_agent_detail {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.agent.base_agent");
  return instance;
}

}  // namespace tarn_agents::base_agent_detail
