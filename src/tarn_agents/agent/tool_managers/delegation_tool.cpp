/*
 * Turns one model tool call into one delegation: arun takes the query text from the arguments and
 * passes it, with the held agent and the run configuration, to the manager's delegate_to_agent,
 * whose answer it returns.
 */
#include "tarn_agents/agent/tool_managers/detail/delegation_tool.hpp"

#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"

namespace tarn_agents {

namespace json = boost::json;

DelegationTool::DelegationTool(std::string name, std::string description, std::shared_ptr<BaseAgent> agent,
                               std::weak_ptr<const DelegationToolManager> manager)
    : BaseTool(std::move(name), std::move(description), query_schema()),
      agent_(std::move(agent)),
      manager_(std::move(manager)) {}

json::object DelegationTool::query_schema() {
  return json::object{{"type", "object"},
                      {"properties", {{"query", {{"type", "string"}}}}},
                      {"required", json::array{"query"}}};
}

aio::awaitable<chat::ToolOutput> DelegationTool::arun(json::object args, const chat::RunConfig& config) {
  // The coroutine frame keeps this shared_ptr, so the manager outlives the co_await below even if
  // its owner drops it meanwhile.
  std::shared_ptr<const DelegationToolManager> manager = manager_.lock();
  // Without its manager the tool still delegates, with no parent to consult.
  if (!manager) manager = std::make_shared<DelegationToolManager>();
  // A missing or non-text query throws here, before delegate_to_agent's failure guard, so it
  // leaves as an exception, not as error text.
  std::string query(args.at("query").as_string());
  chat::RunConfig call_config = config;
  auto call = manager->delegate_to_agent(agent_, std::move(query), std::move(call_config));
  co_return co_await std::move(call);
}

}  // namespace tarn_agents
