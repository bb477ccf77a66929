#pragma once
// LangflowA2AExecutor: serves a LangflowAgent (or a class derived from it)
// over A2A, in the shape of AgentStreamExecutor. Each request runs the
// agent's `arun_a2a_stream` on the query with the A2A task id as the
// Langflow session ("thread_id" of `configurable`) and the request metadata
// when there is any, and hands every record to the dispatcher of
// BaseA2AExecutor with the metadata gathered so far (the request metadata,
// overlaid by every record's non-empty metadata map up to this one). The
// agent reports a failing flow as an error event, which fails the task; a
// stream that raises is answered with a final failed update "Error during
// Langflow execution: {error}".

#include "tarn_agents/a2a/server/agent_stream_executor.hpp"

#include "tarn_agents/agent/langflow/langflow_agent.hpp"

#include <memory>

namespace tarn_agents {

class LangflowA2AExecutor : public AgentStreamExecutor<LangflowAgent, A2AStreamRecord> {
 public:
  // TypeError "Expected LangflowAgent instance, got {class name}" for any
  // other agent.
  explicit LangflowA2AExecutor(std::shared_ptr<AgentInterface> langflow_agent_instance);

 protected:
  // {"configurable": {"thread_id": task_id}}.
  boost::json::object _get_configurable_kwargs(const std::string& task_id) const;

 private:
  // The "configurable" of _get_configurable_kwargs; logs the stream's start.
  boost::json::value stream_configurable(const std::string& task_id, const std::string& context_id) const override;
  // Overlays the record's metadata when it is a map holding keys (anything
  // else is left to the dispatcher); nothing while the gathered map is empty.
  std::optional<boost::json::object> gather_metadata(boost::json::object& gathered,
                                                     const A2AStreamRecord& record) const override;
};

}  // namespace tarn_agents
