#pragma once
// DelegationTool: the tool a DelegationToolManager makes for one sub-agent.
// It holds the sub-agent and a weak reference to its manager; a call runs
// DelegationToolManager::delegate_to_agent. When the manager is gone, the
// call goes on without parent look-ups.

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <memory>

namespace tarn_agents {

class BaseAgent;
class DelegationToolManager;

class DelegationTool : public chat::BaseTool {
 public:
  DelegationTool(std::string name, std::string description, std::shared_ptr<BaseAgent> agent,
                 std::weak_ptr<const DelegationToolManager> manager);

  // One required text argument: "query".
  static boost::json::object query_schema();

  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;

  const std::shared_ptr<BaseAgent>& agent() const noexcept { return agent_; }

 private:
  std::shared_ptr<BaseAgent> agent_;
  std::weak_ptr<const DelegationToolManager> manager_;
};

}  // namespace tarn_agents
