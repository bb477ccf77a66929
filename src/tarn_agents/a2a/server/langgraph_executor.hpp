#pragma once
// LangGraphA2AExecutor: serves a graph agent (BaseLangGraphAgent or a class
// derived from it) over A2A, in the shape of AgentStreamExecutor. Each
// request runs the agent's `arun_a2a_stream` on the query, with the A2A task
// id as the conversation thread (under the agent's `thread_id_key`) and the
// request metadata when there is any, and hands every record to the
// dispatcher of BaseA2AExecutor with the metadata gathered so far (the
// request metadata, overlaid by the metadata of every record up to this
// one: a map, or a sequence of pairs). A failing stream is answered with a
// final failed update "Error during streaming: {error}".

#include "tarn_agents/a2a/server/agent_stream_executor.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include <memory>

namespace tarn_agents {

class LangGraphA2AExecutor : public AgentStreamExecutor<BaseLangGraphAgent, A2AStreamRecord> {
 public:
  // TypeError "Expected langgraph_agent_instance to be BaseLangGraphAgent,
  // got {class name}" for any other agent.
  explicit LangGraphA2AExecutor(std::shared_ptr<AgentInterface> langgraph_agent_instance);

 protected:
  // {"configurable": {thread_id_key: task_id}}.
  boost::json::object _get_configurable_kwargs(const std::string& task_id) const;

 private:
  // The "configurable" of _get_configurable_kwargs.
  boost::json::value stream_configurable(const std::string& task_id, const std::string& context_id) const override;
  // Overlays the record's metadata, a map or a sequence of pairs (anything
  // else is logged and left out); nothing while the gathered map is empty.
  std::optional<boost::json::object> gather_metadata(boost::json::object& gathered,
                                                     const A2AStreamRecord& record) const override;
};

}  // namespace tarn_agents
