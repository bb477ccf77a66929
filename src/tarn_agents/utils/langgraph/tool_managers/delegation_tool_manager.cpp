#include "tarn_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/agent/base_agent.hpp"

#include "common/errors.hpp"

namespace tarn_agents {

chat::Tools DelegationToolManager::register_resources(const std::vector<std::shared_ptr<BaseAgent>>&) {
  throw common::NotImplementedError("DelegationToolManager: delegation tools are not available in this build");
}

std::vector<std::string> DelegationToolManager::get_resource_names() const {
  std::vector<std::string> names;
  names.reserve(registered_agents.size());
  for (const auto& agent : registered_agents) names.push_back(agent ? agent->name : std::string());
  return names;
}

}  // namespace tarn_agents
