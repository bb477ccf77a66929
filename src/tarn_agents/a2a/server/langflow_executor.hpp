#pragma once
// LangflowA2AExecutor: serves a LangflowAgent (or a class derived from it)
// over A2A. Each request runs the agent's `arun_a2a_stream` on the query
// with the A2A task id as the Langflow session ("thread_id" of
// `configurable`) and the request metadata when there is any, and hands
// every record to the dispatcher of BaseA2AExecutor with the metadata
// gathered so far (the request metadata, overlaid by every record's
// non-empty metadata up to this one). The agent reports a failing flow as an
// error event, which fails the task; a stream that raises is answered with
// a final failed update "Error during Langflow execution: {error}". A stream
// left early is closed first.

#include "tarn_agents/a2a/server/base_executor.hpp"

#include "tarn_agents/agent/langflow/langflow_agent.hpp"

#include <memory>

namespace tarn_agents {

class LangflowA2AExecutor : public BaseA2AExecutor {
 public:
  // TypeError "Expected LangflowAgent instance, got {class name}" for any
  // other agent.
  explicit LangflowA2AExecutor(std::shared_ptr<AgentInterface> langflow_agent_instance);

  // The served agent, shared with the application that made it.
  const std::shared_ptr<LangflowAgent> agent;

  aio::awaitable<void> execute(const a2a::RequestContext& context,
                               std::shared_ptr<a2a::EventQueue> event_queue) override;

 protected:
  // {"configurable": {"thread_id": task_id}}.
  boost::json::object _get_configurable_kwargs(const std::string& task_id) const;

  aio::awaitable<void> _process_stream(std::string query, a2a::TaskUpdater updater, std::string task_id,
                                       std::string context_id, std::shared_ptr<a2a::EventQueue> event_queue,
                                       std::optional<boost::json::object> metadata = std::nullopt,
                                       std::shared_ptr<aio::Context> call_context = nullptr);

 private:
  static logkit::Logger& stream_logger();
  // The agent's stream for the task, with the request's metadata when it
  // has some.
  aio::AsyncGenerator<A2AStreamRecord> start_agent_stream(std::string query, const std::string& task_id,
                                                          const std::optional<boost::json::object>& metadata,
                                                          std::shared_ptr<aio::Context> call_context);
};

}  // namespace tarn_agents
