#include "tarn_agents/agent/base_agent_to_a2a.hpp"

#include "tarn_agents/a2a/server/langgraph_executor.hpp"
#include "tarn_agents/agent/class_name.hpp"

#include "a2a/request_handler_default.hpp"
#include "common/errors.hpp"

namespace tarn_agents {

namespace {

std::shared_ptr<a2a::AgentExecutor> langgraph_executor(std::shared_ptr<AgentInterface> agent) {
  return std::make_shared<LangGraphA2AExecutor>(std::move(agent));
}

}  // namespace

const std::map<std::string, AgentExecutorFactory, std::less<>>& AGENT_EXECUTOR_MAPPING() {
  static const std::map<std::string, AgentExecutorFactory, std::less<>> mapping{
      {"LangGraphReactAgent", langgraph_executor},
      {"LangGraphAgent", langgraph_executor},
      {"LangChainAgent", langgraph_executor},
  };
  return mapping;
}

a2a::WebApplication to_a2a(const std::shared_ptr<BaseAgent>& agent, const a2a::AgentCard& agent_card,
                           ToA2AOptions options) {
  if (!agent) throw common::TypeError("to_a2a needs an agent, got NoneType");
  auto task_store = options.task_store ? options.task_store : std::make_shared<a2a::InMemoryTaskStore>();
  const std::string class_name = class_name_of(*agent);
  const auto& mapping = AGENT_EXECUTOR_MAPPING();
  auto found = mapping.find(class_name);
  if (found == mapping.end()) throw common::KeyError("'" + class_name + "'");
  auto executor = found->second(agent);
  auto request_handler = options.request_handler
                             ? options.request_handler
                             : std::make_shared<a2a::DefaultRequestHandler>(executor, task_store);
  return a2a::A2AServerApplication(agent_card, request_handler).build(std::move(options.routes));
}

}  // namespace tarn_agents
