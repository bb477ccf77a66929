#include "tarn_agents/agent/langgraph_react_agent_detail.hpp"

#include "tarn_agents/utils/logger_manager.hpp"

namespace tarn_agents::react_detail {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.agent.langgraph_react_agent");
  return instance;
}

std::string agent_prefix(const std::string& name) { return "Agent '" + name + "': "; }

std::string error_text(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tarn_agents::react_detail
