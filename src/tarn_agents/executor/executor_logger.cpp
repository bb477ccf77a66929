#include "tarn_agents/executor/detail/executor_logger.hpp"

#include "tarn_agents/platform/tarn_core/logger_manager.hpp"

namespace tarn_agents::executor_detail {

logkit::Logger& logger() {
  static logkit::Logger& instance = tarn_core::LoggerManager().get_logger("tarn_agents.executor.agent_executor");
  return instance;
}

}  // namespace tarn_agents::executor_detail
