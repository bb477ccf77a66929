#pragma once
// AgentStreamExecutor<Agent, Record>: the one shape of the executors that
// serve an agent's A2A stream (graph, Google ADK and Langflow agents). Each
// request is checked, submitted and started (BaseA2AExecutor), then runs the
// agent's `arun_a2a_stream` on the query as the task's background
// processing: every record the stream yields goes, with the metadata
// gathered so far, to `handle_record` (by default the dispatcher of
// BaseA2AExecutor, as it is) until it answers that the task is finished. A
// stream left early (a cancellation, a failure) is closed first, so the
// agent's run, its tools included, has ended when the processing ends; a
// failure other than a cancellation is answered with a final failed update
// "{failure_prefix}: {error}".
//
// A concrete executor gives what differs: its texts (StreamExecutorTexts),
// the agent's run arguments (`stream_configurable`), how a record's metadata
// is gathered (`gather_metadata`) and, when its agent's records need it, its
// own `handle_record`.
//
// The events made in one go (up to a wait for the agent's next record) are
// put on the request's queue in one go: the queue is held from the start of
// `execute` and released only before such a wait.

#include "tarn_agents/a2a/server/base_executor.hpp"

#include "tarn_agents/agent/agent_interface.hpp"
#include "tarn_agents/types/run_args.hpp"

#include "tarn_agents/platform/aio/generator.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents {

// The words one executor uses; each text is a literal of the executor's own.
struct StreamExecutorTexts {
  // The executor's stream logger.
  std::string_view logger_name;
  // The TypeError for any other agent: "{wrong_agent}{class name}".
  std::string_view wrong_agent;
  // A failed stream, at error: "Error during {agent_kind} agent streaming
  // for task {task id}: {error}".
  std::string_view agent_kind;
  // A cancelled stream, at info: "{cancelled}{task id} was cancelled.";
  // nothing is logged when empty.
  std::string_view cancelled;
  // The failed update of a stream that raised: "{failure_prefix}: {error}".
  std::string_view failure_prefix;
  // Whether a finished task is logged at debug ("Stream terminated for task
  // {task id}").
  bool log_termination = false;
  // Whether the request metadata, when there is any, goes to the agent's run.
  bool metadata_to_agent = true;
};

template <class Agent, class Record>
class AgentStreamExecutor : public BaseA2AExecutor {
 public:
  // The served agent, shared with the application that made it.
  const std::shared_ptr<Agent> agent;

  aio::awaitable<void> execute(const a2a::RequestContext& context,
                               std::shared_ptr<a2a::EventQueue> event_queue) override;

 protected:
  // common::TypeError "{texts.wrong_agent}{class name}" for an agent that is
  // not an `Agent` ("NoneType" for none).
  AgentStreamExecutor(std::shared_ptr<AgentInterface> served_agent, const StreamExecutorTexts& texts);

  aio::awaitable<void> _process_stream(std::string query, a2a::TaskUpdater updater, std::string task_id,
                                       std::string context_id, std::shared_ptr<a2a::EventQueue> event_queue,
                                       std::optional<boost::json::object> metadata = std::nullopt,
                                       std::shared_ptr<aio::Context> call_context = nullptr);

  // The agent's stream for one run.
  virtual aio::AsyncGenerator<Record> open_agent_stream(std::string query, RunArgs args);

  // Hands one record on with the metadata gathered so far; true when the
  // task is finished. By default the record goes to the dispatcher as it is
  // (the dispatcher's own frame is the only one a record adds). Awaited
  // where it is called: it may read its arguments by reference.
  virtual aio::awaitable<bool> handle_record(Record& record, const a2a::TaskUpdater& updater,
                                             const std::string& task_id, const std::string& context_id,
                                             const std::shared_ptr<a2a::EventQueue>& event_queue,
                                             std::optional<boost::json::object> metadata);

  // Hands a record the executor owns (made or taken over) to the dispatcher;
  // the record lives in this coroutine's frame while it is dispatched.
  aio::awaitable<bool> dispatch_owned_record(A2AStreamRecord record, const a2a::TaskUpdater& updater,
                                             const std::string& task_id, const std::string& context_id,
                                             std::shared_ptr<a2a::EventQueue> event_queue,
                                             std::optional<boost::json::object> metadata);

  logkit::Logger& stream_log() const noexcept { return stream_log_; }

 private:
  // The run's "configurable" (its conversation thread and what goes with it).
  virtual boost::json::value stream_configurable(const std::string& task_id, const std::string& context_id) const = 0;
  // Takes what the record adds to `gathered` (the request metadata at the
  // start); the metadata the record is handed on with.
  virtual std::optional<boost::json::object> gather_metadata(boost::json::object& gathered,
                                                             const Record& record) const = 0;

  // The agent's stream for the task.
  aio::AsyncGenerator<Record> start_agent_stream(std::string query, const std::string& task_id,
                                                 const std::string& context_id,
                                                 const std::optional<boost::json::object>& metadata,
                                                 std::shared_ptr<aio::Context> call_context);
  // Logs how the stream ended early.
  void log_stream_failure(const std::exception_ptr& failure, const std::string& task_id) const;

  StreamExecutorTexts texts_;
  logkit::Logger& stream_log_;
};

}  // namespace tarn_agents
