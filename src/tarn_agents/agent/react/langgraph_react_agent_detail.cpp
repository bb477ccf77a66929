#include "tarn_agents/agent/react/langgraph_react_agent_detail.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::react_detail {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.agent.langgraph_react_agent");
  return instance;
}

std::string agent_prefix(const std::string& name) { return "Agent '" + name + "': "; }

std::string error_text(const std::exception_ptr& error) { return common::exception_message(error, "unknown error"); }

}  // namespace tarn_agents::react_detail
