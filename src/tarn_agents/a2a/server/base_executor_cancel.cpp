// Task cancellation of BaseA2AExecutor.

#include "tarn_agents/a2a/server/base_executor.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"

namespace tarn_agents {

// Stops a task's processing on a client's request and tells the client which case was met. It
// looks up the registered background task, cancels it if it is still running and waits a limited
// time, then removes the task's entries and sends a canceled update whose text depends on what was
// found. The background task is shared with `_execute_agent_processing`, whose own wait on it ends
// as well. The order of removal, update and clock restart matters, because sending an update
// starts the task's clock again.
aio::awaitable<void> BaseA2AExecutor::cancel(const a2a::RequestContext& context,
                                             std::shared_ptr<a2a::EventQueue> event_queue) {
  const std::string task_id = context.task_id();
  const std::string context_id = context.context_id();
  // Held as a shared pointer so that the outcome can still be read after the entries have been
  // removed. It is null when no processing is registered for the id.
  std::shared_ptr<BackgroundTask> task = tasks_.processing(task_id);
  a2a::TaskUpdater updater(event_queue, task_id, context_id);
  const StatusUpdateParams params{.task_id = task_id, .context_id = context_id};
  // Captures by reference, so each awaitable it returns must be awaited within this call, as all
  // uses below do.
  auto canceled = [&](std::string text) {
    return _update_status(updater, a2a::TaskState::canceled, a2a::new_agent_text_message(std::move(text)), params);
  };

  bool cancelled_by_client = false;
  if (task && !task->done()) {
    logger().info("Attempting to cancel task " + task_id + " due to client request.");
    task->cancel();
    cancelled_by_client = true;
    // The wait does not cancel the task again when the limit passes (it may
    // go on cleaning up), and a cancellation of this call only ends the wait.
    bool in_time = false;
    // Kept apart from `in_time` so that a wait ended by the cancellation of this call is not taken
    // for a timeout.
    bool wait_cancelled = false;
    try {
      in_time = co_await task->wait_for(CANCEL_WAIT_LIMIT);
    } catch (...) {
      if (!aio::is_cancellation(std::current_exception())) throw;
      wait_cancelled = true;
    }
    // Without this, the awaits that send the answer below would be refused.
    if (wait_cancelled) co_await aio::clear_cancellation();
    const auto outcome = task->outcome();
    // The outcome counts only when the wait ended in time; before that the processing may still be
    // running.
    if (wait_cancelled || (in_time && outcome == BackgroundTask::Outcome::cancelled)) {
      logger().info("Task " + task_id +
                    " was externally cancelled and finished its cancellation logic or timed out.");
    } else if (!in_time) {
      logger().warning("Timeout waiting for task " + task_id +
                       " to complete after cancellation request. It might still be running cleanup in the "
                       "background or may not have handled cancellation properly.");
    } else if (outcome == BackgroundTask::Outcome::failed) {
      const std::string error = common::exception_message(task->error());
      logger().error("Error encountered while waiting for cancelled task " + task_id + " to finish: " + error,
                     {.exception = task->error()});
      // This path sends first and removes afterwards, so the clock started by the update goes with
      // the entries and the early return needs no restart.
      co_await canceled("Task cancelled, but an error occurred during its cleanup: " + error);
      _remove_active_task(task_id);
      co_return;
    } else {
      logger().info("Task " + task_id + " completed its execution or cleanup after cancellation request.");
    }
  }

  _remove_active_task(task_id);
  // Covers a processing that ended as cancelled, one that completed in spite of the cancel, and
  // one that outlasted the wait.
  if (cancelled_by_client) {
    co_await canceled("Task cancelled successfully by client request.");
  } else if (task && task->outcome() == BackgroundTask::Outcome::cancelled) {
    co_await canceled("Task was found to be already cancelled.");
  } else if (task) {
    logger().info("Task " + task_id + " was already done (completed/failed) when cancel was processed.");
    // A task already in a closing state keeps it. With the state `working` an update is sent; with
    // `completed`, or with no current task, nothing is.
    const auto& current = context.current_task();
    if (current && current->status.state != a2a::TaskState::completed &&
        current->status.state != a2a::TaskState::failed && current->status.state != a2a::TaskState::canceled)
      co_await canceled("Task was already done but marked as cancelled per request.");
  } else {
    co_await canceled("Task cancellation processed; task was not actively running or already handled.");
  }
  // The update above started the task's clock again; a later request for the
  // same task id must count its time from its own start.
  tasks_.restart_clock(task_id);
}

}  // namespace tarn_agents
