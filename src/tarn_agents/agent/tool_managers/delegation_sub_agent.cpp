#include "tarn_agents/agent/tool_managers/delegation_sub_agent.hpp"

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/agent/streaming_sub_agent.hpp"

#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

bool has_a2a_stream(const BaseAgent& agent) { return agent.streaming_sub_agent() != nullptr; }

std::optional<std::string> thread_id_key_of(const BaseAgent& agent) {
  if (const StreamingSubAgent* streaming = agent.streaming_sub_agent()) return streaming->sub_agent_thread_id_key();
  return std::nullopt;
}

aio::AsyncGenerator<A2AStreamRecord> open_a2a_stream(BaseAgent& agent, std::string query, RunArgs args,
                                                     std::shared_ptr<aio::Context> context) {
  if (StreamingSubAgent* streaming = agent.streaming_sub_agent())
    return streaming->arun_a2a_stream(std::move(query), std::move(args), std::move(context));
  throw common::TypeError("'" + common::class_name_of(agent) + "' offers no A2A event stream");
}

}  // namespace tarn_agents
