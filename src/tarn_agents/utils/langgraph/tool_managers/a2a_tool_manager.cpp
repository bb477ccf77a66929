#include "tarn_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"

#include "common/errors.hpp"

namespace tarn_agents {

chat::Tools A2AToolManager::register_resources(const std::vector<a2a::AgentCard>&) {
  throw common::NotImplementedError("A2AToolManager: A2A communication tools are not available in this build");
}

std::vector<std::string> A2AToolManager::get_resource_names() const {
  std::vector<std::string> names;
  names.reserve(registered_agents.size());
  for (const auto& card : registered_agents) names.push_back(card.name);
  return names;
}

}  // namespace tarn_agents
