// The task lifecycle of BaseA2AExecutor: opening checks, request metadata,
// cumulative time, status updates and the tracked background processing.

#include "tarn_agents/a2a/server/base_executor.hpp"

#include <algorithm>
#include <chrono>

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/a2a/server/executor_errors.hpp"
#include "tarn_agents/utils/logging/logger_manager.hpp"

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents {

namespace json = boost::json;

logkit::Logger& BaseA2AExecutor::logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.a2a.server.base_executor");
  return log;
}

double BaseA2AExecutor::monotonic_now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void BaseA2AExecutor::_remove_active_task(const std::string& task_id) { tasks_.remove(task_id); }

void BaseA2AExecutor::_apply_cumulative_time(const std::string& task_id, json::object* metadata) {
  if (!metadata) return;
  (*metadata)["time"] = tasks_.seconds_since_start(task_id, monotonic_now());
}

json::object BaseA2AExecutor::_extract_metadata(const a2a::RequestContext& context) const {
  json::object metadata;
  const auto& params = context.params();
  if (params && params->metadata && !params->metadata->empty()) metadata = *params->metadata;
  logger().debug("Final extracted metadata: " + common::py_str(metadata));
  return metadata;
}

aio::awaitable<std::optional<InitialExecuteChecks>> BaseA2AExecutor::_handle_initial_execute_checks(
    const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> event_queue) {
  const a2a::Message* message = context.message();
  if (!message || message->parts.empty()) {
    a2a::TaskUpdater refusal(event_queue, context.task_id(), context.context_id());
    co_await refusal.failed(a2a::new_agent_text_message("No message content provided."));
    co_return std::nullopt;
  }
  std::string query;
  bool first = true;
  for (const auto& text : a2a::get_text_parts(message->parts)) {
    if (!first) query += '\n';
    query += text;
    first = false;
  }
  if (query.empty()) {
    a2a::TaskUpdater refusal(event_queue, context.task_id(), context.context_id());
    co_await refusal.failed(a2a::new_agent_text_message("Extracted query is empty."));
    co_return std::nullopt;
  }
  json::object metadata = _extract_metadata(context);
  a2a::TaskUpdater updater(event_queue, context.task_id(), context.context_id());
  if (!context.current_task()) co_await updater.submit();
  co_await updater.start_work();
  InitialExecuteChecks accepted{std::move(updater), std::move(query), std::move(metadata)};
  co_return accepted;
}

aio::awaitable<void> BaseA2AExecutor::_update_status(const a2a::TaskUpdater& updater, a2a::TaskState state,
                                                     a2a::Message message, StatusUpdateParams params) {
  std::string timestamp = a2a::status_timestamp_now();
  std::optional<std::string> task_id = params.task_id ? params.task_id : message.task_id;
  std::optional<std::string> context_id = params.context_id ? params.context_id : message.context_id;
  if (!task_id || !context_id)
    throw common::ValueError("task_id and context_id must be provided or available in the message");
  json::object metadata = params.metadata && !params.metadata->empty() ? std::move(*params.metadata) : json::object{};
  try {
    _apply_cumulative_time(*task_id, &metadata);
  } catch (const std::exception& e) {
    logger().warning("Failed to apply cumulative time for task " + *task_id + ": " + e.what());
  }
  a2a::TaskStatusUpdateEvent event;
  event.task_id = *task_id;
  event.context_id = *context_id;
  event.final = params.final;
  event.status.state = state;
  event.status.message = std::move(message);
  event.status.timestamp = std::move(timestamp);
  event.metadata = std::move(metadata);
  co_await updater.event_queue()->enqueue_event(std::move(event));
}

namespace {

// Keeps the executor alive while its processing runs in the background.
aio::awaitable<void> owned_by(std::shared_ptr<const void> owner, aio::awaitable<void> work) {
  co_await std::move(work);
  owner.reset();
}

}  // namespace

aio::awaitable<void> BaseA2AExecutor::_execute_agent_processing(aio::awaitable<void> agent_processing_coro,
                                                                a2a::TaskUpdater updater, std::string task_id,
                                                                std::optional<std::string> context_id) {
  auto ex = co_await aio::current_executor();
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
    request_cancelled = true;
  }
  if (request_cancelled) {
    task->cancel();
    co_await aio::clear_cancellation();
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

  std::exception_ptr send_error;
  try {
    const auto outcome = task->outcome();
    if (request_cancelled || outcome == BackgroundTask::Outcome::cancelled) {
      _remove_active_task(task_id);
      logger().info("Agent processing task " + task_id + " was cancelled by client request.");
      StatusUpdateParams params{.task_id = task_id, .context_id = context_id};
      co_await _update_status(updater, a2a::TaskState::canceled,
                              a2a::new_agent_text_message("Task was cancelled by client."), std::move(params));
    } else if (outcome == BackgroundTask::Outcome::failed) {
      const std::string error = exception_text(task->error());
      _remove_active_task(task_id);
      logger().error("Error during agent execution for task " + task_id + ": " + error, {.exception = task->error()});
      StatusUpdateParams params{.final = true, .task_id = task_id, .context_id = context_id};
      co_await _update_status(updater, a2a::TaskState::failed,
                              a2a::new_agent_text_message("Error during execution: " + error), std::move(params));
    }
  } catch (...) {
    send_error = std::current_exception();
  }
  _remove_active_task(task_id);
  if (send_error) std::rethrow_exception(send_error);
}

}  // namespace tarn_agents
