#pragma once
// What delegation needs of a graph agent beyond the agent contract. As a
// sub-agent it streams its work as A2A records and reads its conversation
// thread id under a key of its own; as a parent it tells which of its steps
// announced a tool call, so that a sub-agent's steps link under it.
// BaseAgent::streaming_sub_agent() hands it out; engines without the stream
// hand out none.

#include "tarn_agents/types/a2a_stream_record.hpp"
#include "tarn_agents/types/run_args.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/generator.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

class StreamingSubAgent {
 public:
  virtual ~StreamingSubAgent() = default;

  // The run as A2A records; the stream runs in `context` (the caller's
  // execution context), a fresh one when null.
  virtual aio::AsyncGenerator<A2AStreamRecord> arun_a2a_stream(std::string query, RunArgs args = {},
                                                               std::shared_ptr<aio::Context> context = nullptr) = 0;
  // Where the agent reads its thread id in a run's "configurable" map.
  virtual const std::string& sub_agent_thread_id_key() const = 0;
  // The step id of the tool-call event that announced `tool_call_id` on
  // `thread_id`, while that thread's stream runs.
  virtual std::optional<std::string> tool_parent_step_id(const std::string& thread_id,
                                                         const std::string& tool_call_id) const = 0;

 protected:
  StreamingSubAgent() = default;
  StreamingSubAgent(const StreamingSubAgent&) = default;
  StreamingSubAgent& operator=(const StreamingSubAgent&) = default;
};

}  // namespace tarn_agents
