#include "tarn_agents/agent/google_adk/detail/google_adk_logger.hpp"

#include "tarn_agents/utils/logger_manager.hpp"

namespace tarn_agents {

logkit::Logger& google_adk_logger() {
  static logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.agent.google_adk_agent");
  return logger;
}

}  // namespace tarn_agents
