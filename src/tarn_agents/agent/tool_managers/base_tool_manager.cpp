/*
 * Drops the tools a manager has made; lists handed out earlier by get_tools are copies and keep
 * theirs, and the logger is looked up once, on first use.
 */
#include "tarn_agents/agent/tool_managers/base_tool_manager.hpp"

#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents {
namespace {

logkit::Logger& base_manager_logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.utils.langgraph.tool_managers.base_tool_manager");
  return log;
}

}  // namespace

void BaseLangGraphToolManager::clear_tools() {
  created_tools.clear();
  base_manager_logger().debug(common::class_name_of(*this) + ": Cleared all tools");
}

}  // namespace tarn_agents
