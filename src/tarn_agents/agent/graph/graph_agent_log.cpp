#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents::graph_agent {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.agent.base_langgraph_agent");
  return instance;
}

std::string agent_prefix(const std::string& name) { return "Agent '" + name + "': "; }

}  // namespace tarn_agents::graph_agent
