#pragma once
// DelegationToolManager: one streaming delegation tool per local sub-agent;
// the tool runs the sub-agent in the parent agent's conversation thread and
// returns its answer. The parent agent owns the manager, so the manager
// refers to it without owning it.
//
// Building the delegation tools arrives with the delegation work; until then
// `register_resources` raises NotImplementedError.

#include "tarn_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"

#include <memory>
#include <vector>

namespace tarn_agents {

class BaseAgent;
class BaseLangGraphAgent;

class DelegationToolManager : public BaseLangGraphToolManager {
 public:
  explicit DelegationToolManager(BaseLangGraphAgent* parent_agent = nullptr) : parent_agent(parent_agent) {}

  // Replaces the registered agents (by a copy) and the tools by one new
  // delegation tool per agent, in order, and returns the new tools.
  virtual chat::Tools register_resources(const std::vector<std::shared_ptr<BaseAgent>>& agents);

  // The names of the registered agents, in order.
  std::vector<std::string> get_resource_names() const override;

  // The agent whose tools these are (its per-thread step links are read by
  // the delegation tools); null when the manager stands alone.
  BaseLangGraphAgent* parent_agent;
  // The agents of the last registration.
  std::vector<std::shared_ptr<BaseAgent>> registered_agents;
};

}  // namespace tarn_agents
