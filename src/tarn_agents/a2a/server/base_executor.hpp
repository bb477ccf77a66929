#pragma once
// BaseA2AExecutor: the common base of the executors that serve an agent over
// A2A. For each message it checks the request, submits and starts the task,
// runs the engine's processing as a tracked background task and turns each
// record of the agent's stream into task status and artifact updates on the
// request's event queue; it answers cancel requests.
//
// A concrete executor implements `execute`:
//   1. co_await _handle_initial_execute_checks(context, queue); nothing:
//      the refusal has been reported, return;
//   2. build its processing coroutine (not started) from the query, the
//      updater, the ids, the queue and the request metadata;
//   3. co_await _execute_agent_processing(processing, updater, task id, context id).
// Its processing hands each record of the agent's stream to
// `_handle_stream_event` and stops reading when that answers true. The
// executors of agents with an A2A stream have this shape from
// AgentStreamExecutor (agent_stream_executor.hpp).
//
// Per-task state is one ExecutorTask per A2A task id (see ExecutorTasks);
// every run removes its task when it ends, and so does `cancel`.
//
// Every status update the executor builds goes through `_update_status`: the
// metadata travels on the update event and carries "time", the seconds since
// cumulative time was first applied for the task.
//
// The operations named with a leading "_" are the concrete executors' own
// (protected); their logic lives in collaborators that tests reach directly:
// request_checks.hpp, status_update.hpp (with CumulativeTime),
// artifact_delivery.hpp and detail/event_metadata.hpp.

#include "tarn_agents/a2a/server/artifact_delivery.hpp"
#include "tarn_agents/a2a/server/background_task.hpp"
#include "tarn_agents/a2a/server/cumulative_time.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/a2a/server/executor_tasks.hpp"
#include "tarn_agents/a2a/server/request_checks.hpp"
#include "tarn_agents/a2a/server/status_update.hpp"
#include "tarn_agents/a2a/server/stream_record.hpp"

#include "tarn_agents/platform/a2a/agent_executor.hpp"
#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

class BaseA2AExecutor : public a2a::AgentExecutor, public std::enable_shared_from_this<BaseA2AExecutor> {
 public:
  // How long a cancelled processing is waited for to finish its clean-up.
  static constexpr std::chrono::seconds CANCEL_WAIT_LIMIT{5};

  BaseA2AExecutor() = default;
  ~BaseA2AExecutor() override = default;

  // The concrete executor's request processing (see above).
  aio::awaitable<void> execute(const a2a::RequestContext& context,
                               std::shared_ptr<a2a::EventQueue> event_queue) override = 0;
  // Stops the task's processing when it still runs (waiting at most
  // CANCEL_WAIT_LIMIT for it), removes the task's entries and reports the
  // task canceled (not final) with a text that names the case.
  aio::awaitable<void> cancel(const a2a::RequestContext& context,
                              std::shared_ptr<a2a::EventQueue> event_queue) override;

  // Whether anything is kept for `task_id`, and whether its processing is
  // registered (for tests and diagnostics).
  bool has_task_entries(const std::string& task_id) const { return tasks_.contains(task_id); }
  bool has_active_task(const std::string& task_id) const { return tasks_.has_processing(task_id); }
  // The tasks being served.
  ExecutorTasks& tasks() noexcept { return tasks_; }

 protected:
  // ---- task lifecycle ----
  void _remove_active_task(const std::string& task_id);
  // Writes under "time" the seconds since the task's first application (0.0
  // the first time). Nothing for a null `metadata`.
  void _apply_cumulative_time(const std::string& task_id, boost::json::object* metadata);
  // Nothing when the request was refused (reported failed); else the updater,
  // the query (the message's text parts joined by "\n") and the request
  // metadata, with the task submitted (when new) and started.
  aio::awaitable<std::optional<InitialExecuteChecks>> _handle_initial_execute_checks(
      const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> event_queue);
  // A copy of the send parameters' metadata (not the message's).
  boost::json::object _extract_metadata(const a2a::RequestContext& context) const;
  // Puts one status update on the updater's queue. ValueError "task_id and
  // context_id must be provided or available in the message" when neither the
  // params nor the message give both ids.
  aio::awaitable<void> _update_status(const a2a::TaskUpdater& updater, a2a::TaskState state, a2a::Message message,
                                      StatusUpdateParams params = {});
  // Runs `agent_processing_coro` as the task's background task and waits for
  // it. Its cancellation is answered canceled (not final), its failure failed
  // (final); neither leaves this operation. When this operation is cancelled,
  // the processing is cancelled and its end awaited (at most
  // CANCEL_WAIT_LIMIT) before the answer. The task's entries are removed at
  // the end.
  aio::awaitable<void> _execute_agent_processing(aio::awaitable<void> agent_processing_coro,
                                                 a2a::TaskUpdater updater, std::string task_id,
                                                 std::optional<std::string> context_id = std::nullopt);

  // ---- artifact delivery ----
  aio::awaitable<void> _process_event_artifacts(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                                const std::string& task_id);
  // False to go on; true when building or enqueuing the update failed.
  aio::awaitable<bool> _handle_artifact_event(const boost::json::value& payload, const a2a::TaskUpdater& updater,
                                              std::optional<std::string> task_id = std::nullopt);
  bool _is_duplicate_artifact(const boost::json::object& payload, const std::string& task_id);
  std::optional<a2a::Artifact> _create_a2a_artifact(const boost::json::object& payload) const;
  std::optional<a2a::Part> _create_artifact_part(const boost::json::object& payload) const;
  aio::awaitable<bool> _send_artifact_to_client(a2a::Artifact artifact, const a2a::TaskUpdater& updater,
                                                std::optional<boost::json::object> metadata = std::nullopt);
  // One piece of the task's answer text; all pieces of a task share one
  // artifact id. Failures are logged, never raised.
  aio::awaitable<void> _send_content_as_artifact(boost::json::value content,
                                                 std::shared_ptr<a2a::EventQueue> event_queue, std::string task_id,
                                                 std::string context_id, bool append = true, bool last_chunk = false,
                                                 std::string artifact_name = "streaming_response",
                                                 std::optional<boost::json::object> metadata = std::nullopt);

  // ---- stream event dispatch ----
  // True when the task's stream is finished and reading must stop.
  aio::awaitable<bool> _handle_stream_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                            const std::string& task_id, const std::string& context_id,
                                            std::shared_ptr<a2a::EventQueue> event_queue,
                                            std::optional<boost::json::object> metadata = std::nullopt);
  boost::json::object _prepare_event_metadata(const A2AStreamRecord& chunk,
                                              const std::optional<boost::json::object>& metadata) const;
  aio::awaitable<bool> _handle_tool_call_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                               const std::string& task_id, const std::string& context_id,
                                               const std::optional<boost::json::object>& metadata = std::nullopt);
  aio::awaitable<bool> _handle_tool_result_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                                 const std::string& task_id, const std::string& context_id,
                                                 const std::optional<boost::json::object>& metadata = std::nullopt);
  aio::awaitable<bool> _handle_content_chunk_event(const A2AStreamRecord& chunk,
                                                   std::shared_ptr<a2a::EventQueue> event_queue,
                                                   const std::string& task_id, const std::string& context_id,
                                                   boost::json::object& final_metadata);
  aio::awaitable<bool> _handle_final_response_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                                    std::shared_ptr<a2a::EventQueue> event_queue,
                                                    const std::string& task_id, const std::string& context_id,
                                                    boost::json::object& final_metadata);
  aio::awaitable<bool> _handle_status_update_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                                   const std::string& task_id, const std::string& context_id);
  aio::awaitable<bool> _handle_error_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                           const std::string& task_id, const std::string& context_id);
  // A status record of a failed agent run ({"status": "failed", ...}, no
  // event type): the task fails, final, with the record's content.
  aio::awaitable<bool> _handle_failed_status_record(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                                    const std::string& task_id, const std::string& context_id);
  std::string _extract_tool_result_status_message(const A2AStreamRecord& chunk) const;


  // ---- the end of a failed stream ----
  // Ends a processing whose reading of the agent's `stream` stopped on
  // `failure`: the stream is closed (a failed close is logged on
  // `stream_log`), a cancellation goes on as it is, and any other failure is
  // reported as the task's final failed update "{error_prefix}: {error}"
  // before it is rethrown. The caller clears its cancellation state first
  // (`co_await aio::clear_cancellation()`): a cancelled coroutine's awaits,
  // this one's included, are refused before they start.
  template <class Stream>
  aio::awaitable<void> finish_failed_stream(Stream& stream, std::exception_ptr failure,
                                            const a2a::TaskUpdater& updater, const std::string& task_id,
                                            const std::string& context_id, std::string_view error_prefix,
                                            logkit::Logger& stream_log) {
    // However reading ended early, the agent's run ends here, before the
    // task is answered, so a cancel that waits for this processing finds it
    // wholly cleaned up.
    const std::exception_ptr close_failure = co_await aio::aclose_catching(stream);
    if (close_failure)
      stream_log.warning("Closing the agent stream of task " + task_id +
                         " failed: " + common::exception_message(close_failure));
    aio::rethrow_if_cancelled(failure);
    StatusUpdateParams params{.final = true, .task_id = task_id, .context_id = context_id};
    co_await _update_status(
        updater, a2a::TaskState::failed,
        a2a::new_agent_text_message(std::string(error_prefix) + ": " + common::exception_message(failure), context_id,
                                    task_id),
        std::move(params));
    std::rethrow_exception(failure);
  }

  // The monotonic clock of cumulative time, in seconds.
  virtual double monotonic_now() const;

  static logkit::Logger& logger();


 private:
  // The end of a processing that did not complete, or whose request was
  // cancelled (see _execute_agent_processing).
  aio::awaitable<void> finish_unfinished_processing(std::shared_ptr<BackgroundTask> task, bool request_cancelled,
                                                    a2a::TaskUpdater updater, std::string task_id,
                                                    std::optional<std::string> context_id);

  ExecutorTasks tasks_;
  CumulativeTime time_{tasks_, [this] { return monotonic_now(); }};
  ArtifactDelivery artifacts_{tasks_, time_};
};

}  // namespace tarn_agents
