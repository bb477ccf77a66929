#pragma once
// LangGraphA2AExecutor: serves a graph agent (BaseLangGraphAgent or a class
// derived from it) over A2A. Each request runs the agent's
// `arun_a2a_stream` on the query, with the A2A task id as the conversation
// thread (under the agent's `thread_id_key`) and the request metadata when
// there is any, and hands every record to the dispatcher of BaseA2AExecutor
// with the metadata gathered so far (the request metadata, overlaid by the
// metadata of every record up to this one). A failing stream is answered
// with a final failed update "Error during streaming: {error}". A stream
// left early (a cancellation, a failure) is closed first: the agent's run,
// its tools included, has ended when the processing ends.

#include "tarn_agents/a2a/server/base_executor.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include <memory>

namespace tarn_agents {

class LangGraphA2AExecutor : public BaseA2AExecutor {
 public:
  // TypeError "Expected langgraph_agent_instance to be BaseLangGraphAgent,
  // got {class name}" for any other agent.
  explicit LangGraphA2AExecutor(std::shared_ptr<AgentInterface> langgraph_agent_instance);

  // The served agent, shared with the application that made it.
  const std::shared_ptr<BaseLangGraphAgent> agent;

  aio::awaitable<void> execute(const a2a::RequestContext& context,
                               std::shared_ptr<a2a::EventQueue> event_queue) override;

 protected:
  // {"configurable": {thread_id_key: task_id}}.
  boost::json::object _get_configurable_kwargs(const std::string& task_id) const;

  aio::awaitable<void> _process_stream(std::string query, a2a::TaskUpdater updater, std::string task_id,
                                       std::string context_id, std::shared_ptr<a2a::EventQueue> event_queue,
                                       std::optional<boost::json::object> metadata = std::nullopt,
                                       std::shared_ptr<aio::Context> call_context = nullptr);

  // The agent's stream for one run.
  virtual aio::AsyncGenerator<A2AStreamRecord> open_agent_stream(std::string query, RunArgs args);

 private:
  static logkit::Logger& stream_logger();
  // The agent's stream for the task, with the request's metadata when it
  // has some.
  aio::AsyncGenerator<A2AStreamRecord> start_agent_stream(std::string query, const std::string& task_id,
                                                          const std::optional<boost::json::object>& metadata,
                                                          std::shared_ptr<aio::Context> call_context);
  // Overlays the record's metadata on `current_metadata`; the metadata
  // gathered so far, nothing when it is empty.
  static std::optional<boost::json::object> gather_metadata(boost::json::object& current_metadata,
                                                            const A2AStreamRecord& chunk);
};

}  // namespace tarn_agents
