#pragma once
// A2AToolManager: one blocking tool per remote agent card; the tool sends the
// model's query to that agent over A2A and returns its answer as text.
//
// Building the A2A communication tools arrives with the A2A connector; until
// then `register_resources` raises NotImplementedError.

#include "tarn_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"

#include "a2a/agent_card.hpp"

#include <vector>

namespace tarn_agents {

class A2AToolManager : public BaseLangGraphToolManager {
 public:
  A2AToolManager() = default;

  // Replaces the registered cards (by a copy) and the tools by one new tool
  // per card, in card order, and returns the new tools.
  virtual chat::Tools register_resources(const std::vector<a2a::AgentCard>& agent_cards);

  // The names of the registered cards, in order.
  std::vector<std::string> get_resource_names() const override;

  // The cards of the last registration.
  std::vector<a2a::AgentCard> registered_agents;
};

}  // namespace tarn_agents
