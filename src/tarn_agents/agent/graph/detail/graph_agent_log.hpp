#pragma once
// The graph agent's log: its module's logger and the prefix of its lines.

#include <string>

namespace tarn_agents::logkit {
class Logger;
}  // namespace tarn_agents::logkit

namespace tarn_agents::graph_agent {

// The module's logger, "tarn_agents.agent.base_langgraph_agent".
logkit::Logger& logger();

// "Agent '{name}': "
std::string agent_prefix(const std::string& name);

}  // namespace tarn_agents::graph_agent
