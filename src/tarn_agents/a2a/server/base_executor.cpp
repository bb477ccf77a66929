// The task lifecycle of BaseA2AExecutor: opening checks, request metadata,
// cumulative time, status updates and the tracked background processing.

#include "tarn_agents/a2a/server/base_executor.hpp"

#include <algorithm>
#include <chrono>

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/a2a/server/detail/executor_log.hpp"

namespace tarn_agents {

namespace json = boost::json;

// Runs an agent's processing as a background task registered under its task id, waits for it, and
// answers the client when it ends in any way other than completion. `_execute_agent_processing`
// spawns, registers and waits; a completed run only has its entries removed, while a failed or
// cancelled one goes on to `finish_unfinished_processing`, which sends the closing status update.
// The remaining methods mostly hand their arguments to collaborators, which share the per-task
// entries in `tasks_` and the clock in `time_`. Registration has to come before the wait, because
// `cancel` finds the running processing through `tasks_`.
logkit::Logger& BaseA2AExecutor::logger() { return executor_logger(); }

// Uses the steady clock because it never goes backwards when the wall clock is adjusted. Its epoch
// is arbitrary, so only the difference of two readings means anything: readings of 100.25 and
// 101.75 make 1.5 seconds. `time_` reads the clock through this virtual method, so an override
// changes the time of every update.
double BaseA2AExecutor::monotonic_now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void BaseA2AExecutor::_remove_active_task(const std::string& task_id) { tasks_.remove(task_id); }

void BaseA2AExecutor::_apply_cumulative_time(const std::string& task_id, json::object* metadata) {
  time_.apply(task_id, metadata);
}

json::object BaseA2AExecutor::_extract_metadata(const a2a::RequestContext& context) const {
  return request_metadata(context);
}

// A plain function, not a coroutine: it passes on the awaitable of `check_request` and adds no
// frame of its own. `context` is a reference, so the caller keeps it alive until its await has
// ended.
aio::awaitable<std::optional<InitialExecuteChecks>> BaseA2AExecutor::_handle_initial_execute_checks(
    const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> event_queue) {
  return check_request(context, std::move(event_queue));
}

// `time_` goes along so that "time" is applied while the update is built. As a result, sending an
// update can itself start a task's clock, which matters to callers that have just removed the
// task's entries.
aio::awaitable<void> BaseA2AExecutor::_update_status(const a2a::TaskUpdater& updater, a2a::TaskState state,
                                                     a2a::Message message, StatusUpdateParams params) {
  return send_status_update(updater, state, std::move(message), std::move(params), time_);
}

namespace {

// Keeps the executor alive while its processing runs in the background.
aio::awaitable<void> owned_by(std::shared_ptr<const void> owner, aio::awaitable<void> work) {
  co_await std::move(work);
  // Reached only when the work returns normally; if it throws, the owner is let go with this
  // coroutine's frame instead.
  owner.reset();
}

}  // namespace

// The updater and the ids are taken by value, so they live in this frame for as long as the
// processing runs. A processing that completes gets no update from here, since it reports its own
// end, as `_handle_final_response_event` does.
aio::awaitable<void> BaseA2AExecutor::_execute_agent_processing(aio::awaitable<void> agent_processing_coro,
                                                                a2a::TaskUpdater updater, std::string task_id,
                                                                std::optional<std::string> context_id) {
  auto ex = co_await aio::current_executor();
  // `lock()` gives null when no shared_ptr owns the executor; the processing then runs without an
  // owner, and whoever created the executor must keep it alive until the processing ends.
  auto task = BackgroundTask::spawn(ex, owned_by(weak_from_this().lock(), std::move(agent_processing_coro)));
  tasks_.set_processing(task_id, task);

  // The wait ends when the processing ends; when this request itself is
  // cancelled (its server gives up on it), the processing is cancelled too,
  // its clean-up awaited as a cancel request awaits it, and the request
  // answers as for a cancellation.
  bool request_cancelled = false;
  try {
    co_await task->wait();
  } catch (...) {
    if (!aio::is_cancellation(std::current_exception())) throw;
    // Only a flag is set here because `co_await` is not allowed inside a catch handler; the
    // awaiting part of the answer follows after the block.
    request_cancelled = true;
  }
  // Both conditions are needed: a request that was cancelled is answered as cancelled even when
  // its processing managed to complete.
  if (!request_cancelled && task->outcome() == BackgroundTask::Outcome::completed) {
    _remove_active_task(task_id);
    co_return;
  }
  // Told apart in a coroutine of its own: this frame, awaited once per run,
  // stays within the thread's recycled coroutine frames. A cancelled request
  // clears its cancellation first, or that await would be refused.
  if (request_cancelled) co_await aio::clear_cancellation();
  co_await finish_unfinished_processing(std::move(task), request_cancelled, std::move(updater), std::move(task_id),
                                        std::move(context_id));
}

aio::awaitable<void> BaseA2AExecutor::finish_unfinished_processing(std::shared_ptr<BackgroundTask> task,
                                                                   bool request_cancelled, a2a::TaskUpdater updater,
                                                                   std::string task_id,
                                                                   std::optional<std::string> context_id) {
  if (request_cancelled) {
    task->cancel();
    // The wait below needs a clear cancellation state, or it would be refused before giving the
    // processing its time to clean up.
    co_await aio::clear_cancellation();
    // Starts as true so that a wait cut short by a second cancellation is not logged as a timeout;
    // only `wait_for` itself returning false is.
    bool in_time = true;
    try {
      in_time = co_await task->wait_for(CANCEL_WAIT_LIMIT);
    } catch (...) {
      if (!aio::is_cancellation(std::current_exception())) throw;
    }
    co_await aio::clear_cancellation();  // cancelled again: only the wait ends
    if (!in_time)
      logger().warning("Timeout waiting for task " + task_id +
                       " to finish its cleanup after its request was cancelled. It might still be running cleanup in "
                       "the background.");
  }

  // A failed send is kept rather than thrown at once, so that the final removal of the task's
  // entries always comes first.
  std::exception_ptr send_error;
  try {
    const auto outcome = task->outcome();
    // The flag is tested first because after a timeout the processing may still be running, and
    // its outcome then says nothing about how to answer.
    if (request_cancelled || outcome == BackgroundTask::Outcome::cancelled) {
      // The update sent next applies cumulative time and so starts an entry for this id again; the
      // removal at the end of the method takes that one away too.
      _remove_active_task(task_id);
      logger().info("Agent processing task " + task_id + " was cancelled by client request.");
      StatusUpdateParams params{.task_id = task_id, .context_id = context_id};
      co_await _update_status(updater, a2a::TaskState::canceled,
                              a2a::new_agent_text_message("Task was cancelled by client."), std::move(params));
    } else if (outcome == BackgroundTask::Outcome::failed) {
      // The same text serves the log and the client: an error message "disk full" reaches the
      // client as "Error during execution: disk full".
      const std::string error = common::exception_message(task->error());
      _remove_active_task(task_id);
      logger().error("Error during agent execution for task " + task_id + ": " + error, {.exception = task->error()});
      StatusUpdateParams params{.final = true, .task_id = task_id, .context_id = context_id};
      co_await _update_status(updater, a2a::TaskState::failed,
                              a2a::new_agent_text_message("Error during execution: " + error), std::move(params));
    }
  } catch (...) {
    send_error = std::current_exception();
  }
  // Runs on every path through the block above, whether or not the update could be sent, so no
  // entry of this run is left for a later request with the same id.
  _remove_active_task(task_id);
  if (send_error) std::rethrow_exception(send_error);
}

// ---- artifact delivery (see ArtifactDelivery) ----

aio::awaitable<void> BaseA2AExecutor::_process_event_artifacts(const A2AStreamRecord& chunk,
                                                               const a2a::TaskUpdater& updater,
                                                               const std::string& task_id) {
  return artifacts_.process_event_artifacts(chunk, updater, task_id);
}

aio::awaitable<bool> BaseA2AExecutor::_handle_artifact_event(const json::value& payload,
                                                             const a2a::TaskUpdater& updater,
                                                             std::optional<std::string> task_id) {
  return artifacts_.handle_artifact_event(payload, updater, std::move(task_id));
}

bool BaseA2AExecutor::_is_duplicate_artifact(const json::object& payload, const std::string& task_id) {
  return artifacts_.is_duplicate_artifact(payload, task_id);
}

std::optional<a2a::Artifact> BaseA2AExecutor::_create_a2a_artifact(const json::object& payload) const {
  return artifacts_.create_a2a_artifact(payload);
}

std::optional<a2a::Part> BaseA2AExecutor::_create_artifact_part(const json::object& payload) const {
  return artifacts_.create_artifact_part(payload);
}

aio::awaitable<bool> BaseA2AExecutor::_send_artifact_to_client(a2a::Artifact artifact,
                                                               const a2a::TaskUpdater& updater,
                                                               std::optional<json::object> metadata) {
  return artifacts_.send_artifact_to_client(std::move(artifact), updater, std::move(metadata));
}

aio::awaitable<void> BaseA2AExecutor::_send_content_as_artifact(json::value content,
                                                                std::shared_ptr<a2a::EventQueue> event_queue,
                                                                std::string task_id, std::string context_id,
                                                                bool append, bool last_chunk,
                                                                std::string artifact_name,
                                                                std::optional<json::object> metadata) {
  // `append` and `last_chunk` place a piece within the task's answer. Streamed pieces come as
  // false/false for the first and true/false for those after it; the final response closes with
  // true/true, or with false/true when nothing was streamed before it.
  return artifacts_.send_content_as_artifact(std::move(content), std::move(event_queue), std::move(task_id),
                                             std::move(context_id), append, last_chunk, std::move(artifact_name),
                                             std::move(metadata));
}

}  // namespace tarn_agents
