#pragma once
// GoogleADKExecutor: serves a GoogleADKAgent (or a class derived from it)
// over A2A, in the shape of AgentStreamExecutor. Each request runs the
// agent's `arun_a2a_stream` on the query with the A2A task id as the ADK
// session ("thread_id") and the context id beside it; the request metadata
// goes with every update, never to the agent. The agent's status records
// become task updates:
//   "working"        a working status with the record's content
//   "completed"      the content as the "final_response" artifact, then the
//                    completed state (final)
//   "failed"         the failed state with the content (final)
//   "canceled"       the canceled state with the content (final)
//   "auth_required"  the auth-required state (final) with the text
//                    "{message} Visit {auth_url}" ("Authorization is
//                    required." and DEFAULT_AUTH_URL for missing keys)
// A failing stream is answered with a final failed update "Error during
// streaming: {error}" and the failure goes on to the base.

#include "tarn_agents/a2a/server/agent_stream_executor.hpp"

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"

#include <memory>

namespace tarn_agents {

// The text of an authentication answer for a record's "content":
// "{message} Visit {auth_url}".
std::string auth_required_message(const boost::json::value& auth_content);

class GoogleADKExecutor : public AgentStreamExecutor<GoogleADKAgent, boost::json::object> {
 public:
  // TypeError "Expected agent to be GoogleADKAgent, got {class name}".
  explicit GoogleADKExecutor(std::shared_ptr<AgentInterface> agent);

 protected:
  // See auth_required_message.
  static std::string _auth_message(const boost::json::value& auth_content);

  // Turns one status record into its task update; true when the task is
  // finished.
  aio::awaitable<bool> handle_record(boost::json::object& record, const a2a::TaskUpdater& updater,
                                     const std::string& task_id, const std::string& context_id,
                                     const std::shared_ptr<a2a::EventQueue>& event_queue,
                                     std::optional<boost::json::object> metadata) override;

 private:
  // Puts the task's final update; true.
  aio::awaitable<bool> end_task(const a2a::TaskUpdater& updater, a2a::TaskState state, a2a::Message message,
                                StatusUpdateParams params);
  // The run's thread is the task, in its context.
  boost::json::value stream_configurable(const std::string& task_id, const std::string& context_id) const override;
  // The request metadata, as it is, with every record.
  std::optional<boost::json::object> gather_metadata(boost::json::object& gathered,
                                                     const boost::json::object& record) const override;
};

// The name this executor had before; kept for code written against it.
using GoogleADKA2AExecutor = GoogleADKExecutor;

}  // namespace tarn_agents
