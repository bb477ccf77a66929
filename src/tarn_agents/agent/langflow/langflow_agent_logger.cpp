#include "tarn_agents/agent/langflow/detail/langflow_agent_logger.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents {

logkit::Logger& langflow_agent_logger() {
  static logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.agent.langflow_agent");
  return logger;
}

}  // namespace tarn_agents
