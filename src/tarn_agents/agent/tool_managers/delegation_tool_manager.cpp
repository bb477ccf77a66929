// Registration of sub-agents and the making of their delegation tools.

#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/agent/tool_managers/detail/delegation_detail.hpp"
#include "tarn_agents/agent/tool_managers/detail/delegation_tool.hpp"

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

using delegation_detail::logger;

chat::Tools& DelegationToolManager::register_resources(const std::vector<std::shared_ptr<BaseAgent>>& agents) {
  // Copies the shared pointers, not the agents: manager and tools then refer to the same agent
  // objects.
  registered_agents = agents;
  created_tools.clear();
  for (const auto& agent : agents) created_tools.push_back(_create_delegation_tool_streaming(agent));
  logger().info("DelegationToolManager: Created " + std::to_string(created_tools.size()) +
                " streaming delegation tools for " + std::to_string(agents.size()) + " agents");
  // A caller that keeps this reference sees the list change at the next registration.
  return created_tools;
}

std::vector<std::string> DelegationToolManager::get_resource_names() const {
  std::vector<std::string> names;
  names.reserve(registered_agents.size());
  // A null entry yields an empty name, so positions still match registered_agents.
  for (const auto& agent : registered_agents) names.push_back(agent ? agent->name : std::string());
  return names;
}

chat::ToolPtr DelegationToolManager::_create_delegation_tool_streaming(const std::shared_ptr<BaseAgent>& agent) {
  // Must come before the lines below, which dereference the agent.
  if (!agent) throw common::TypeError("DelegationToolManager: cannot make a delegation tool for a null agent");
  const std::string use = agent->description.empty() ? "coordinate with this agent" : agent->description;
  // Name and description are fixed here; a later change to the agent's name shows in the answers
  // but not in the tool's name. weak_from_this gives an empty pointer, without throwing, when no
  // shared_ptr owns the manager; arun then delegates through a temporary manager that has no
  // parent.
  return std::make_shared<DelegationTool>(std::string(DELEGATE_PREFIX) + agent->name,
                                          "Delegate tasks to internal agent '" + agent->name +
                                              "'. Use this when you need to: " + use,
                                          agent, weak_from_this());
}

}  // namespace tarn_agents
