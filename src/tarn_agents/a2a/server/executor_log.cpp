#include "tarn_agents/a2a/server/detail/executor_log.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents {

logkit::Logger& executor_logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.a2a.server.base_executor");
  return log;
}

}  // namespace tarn_agents
