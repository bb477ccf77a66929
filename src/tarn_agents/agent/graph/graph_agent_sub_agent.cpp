#include "tarn_agents/agent/graph/graph_agent_sub_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

namespace tarn_agents {

aio::AsyncGenerator<A2AStreamRecord> GraphAgentSubAgent::arun_a2a_stream(std::string query, RunArgs args,
                                                                         std::shared_ptr<aio::Context> context) {
  return agent_.arun_a2a_stream(std::move(query), std::move(args), std::move(context));
}

const std::string& GraphAgentSubAgent::sub_agent_thread_id_key() const { return agent_.thread_id_key; }

std::optional<std::string> GraphAgentSubAgent::tool_parent_step_id(const std::string& thread_id,
                                                                   const std::string& tool_call_id) const {
  return agent_.tool_parent_step_id(thread_id, tool_call_id);
}

}  // namespace tarn_agents
