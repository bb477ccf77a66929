#include "tarn_agents/a2a/server/to_a2a.hpp"

#include "tarn_agents/agent/agent_operations.hpp"

#include "tarn_agents/a2a/server/google_adk_executor.hpp"
#include "tarn_agents/a2a/server/langflow_executor.hpp"
#include "tarn_agents/a2a/server/langgraph_executor.hpp"
#include "tarn_agents/platform/common/class_name.hpp"

#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"

namespace tarn_agents {

namespace {

std::shared_ptr<a2a::AgentExecutor> langgraph_executor(std::shared_ptr<AgentInterface> agent) {
  return std::make_shared<LangGraphA2AExecutor>(std::move(agent));
}

std::shared_ptr<a2a::AgentExecutor> google_adk_executor(std::shared_ptr<AgentInterface> agent) {
  return std::make_shared<GoogleADKExecutor>(std::move(agent));
}

std::shared_ptr<a2a::AgentExecutor> langflow_executor(std::shared_ptr<AgentInterface> agent) {
  return std::make_shared<LangflowA2AExecutor>(std::move(agent));
}

}  // namespace

const std::map<std::string, AgentExecutorFactory, std::less<>>& AGENT_EXECUTOR_MAPPING() {
  static const common::NoDestructor<std::map<std::string, AgentExecutorFactory, std::less<>>> mapping({
      {"LangGraphReactAgent", langgraph_executor},
      {"LangGraphAgent", langgraph_executor},
      {"LangChainAgent", langgraph_executor},
      {"GoogleADKAgent", google_adk_executor},
      {"LangflowAgent", langflow_executor},
  });
  return *mapping;
}

a2a::WebApplication to_a2a(const std::shared_ptr<BaseAgent>& agent, const a2a::AgentCard& agent_card,
                           ToA2AOptions options) {
  ordo_core::TracedCall span(base_agent_operations().to_a2a);
  if (!agent) throw common::TypeError("to_a2a needs an agent, got none");
  auto task_store = options.task_store ? options.task_store : std::make_shared<a2a::InMemoryTaskStore>();
  const auto& mapping = AGENT_EXECUTOR_MAPPING();
  // An application's subclass is served by the executor of its nearest
  // ancestor in the table.
  const std::vector<std::string> ancestry = common::class_ancestry_of(*agent);
  auto found = mapping.end();
  for (const auto& name : ancestry) {
    found = mapping.find(name);
    if (found != mapping.end()) break;
  }
  if (found == mapping.end()) {
    std::string served;
    for (const auto& [name, factory] : mapping) served += (served.empty() ? "" : ", ") + name;
    throw common::KeyError("'" + ancestry.front() + "': no A2A executor for this agent class; to_a2a serves " +
                           served + " and their subclasses");
  }
  auto executor = found->second(agent);
  auto request_handler = options.request_handler
                             ? options.request_handler
                             : std::make_shared<a2a::DefaultRequestHandler>(executor, task_store);
  return a2a::A2AServerApplication(agent_card, request_handler).build(std::move(options.routes));
}

}  // namespace tarn_agents
