#include "tarn_agents/agent/react/detail/react_log.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents::react_detail {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.agent.langgraph_react_agent");
  return instance;
}

std::string agent_prefix(const std::string& name) { return "Agent '" + name + "': "; }

}  // namespace tarn_agents::react_detail
