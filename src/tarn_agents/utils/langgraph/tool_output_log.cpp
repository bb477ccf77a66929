#include "tarn_agents/utils/langgraph/detail/tool_output_log.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents {

logkit::Logger& tool_output_logger() {
  static logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.utils.langgraph.tool_output_management");
  return logger;
}

}  // namespace tarn_agents
