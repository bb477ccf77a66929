#pragma once
// A graph agent as delegation sees it: its A2A stream, its thread-id key and
// its tool calls' parent steps, handed out by the agent's
// streaming_sub_agent(). A member of the agent rather than a base class, so
// that the agent's class ancestry stays that of the agent alone.

#include "tarn_agents/agent/streaming_sub_agent.hpp"

namespace tarn_agents {

class BaseLangGraphAgent;

class GraphAgentSubAgent final : public StreamingSubAgent {
 public:
  explicit GraphAgentSubAgent(BaseLangGraphAgent& agent) : agent_(agent) {}

  aio::AsyncGenerator<A2AStreamRecord> arun_a2a_stream(std::string query, RunArgs args = {},
                                                       std::shared_ptr<aio::Context> context = nullptr) override;
  const std::string& sub_agent_thread_id_key() const override;
  std::optional<std::string> tool_parent_step_id(const std::string& thread_id,
                                                 const std::string& tool_call_id) const override;

 private:
  BaseLangGraphAgent& agent_;
};

}  // namespace tarn_agents
