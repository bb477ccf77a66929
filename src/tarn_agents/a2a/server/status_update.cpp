#include "tarn_agents/a2a/server/status_update.hpp"

#include "tarn_agents/a2a/server/detail/executor_log.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

a2a::TaskStatusUpdateEvent status_event(a2a::TaskState state, a2a::Message&& message, StatusUpdateParams&& params,
                                        const CumulativeTime& time) {
  std::string timestamp = a2a::status_timestamp_now();
  std::optional<std::string> task_id = params.task_id ? params.task_id : message.task_id;
  std::optional<std::string> context_id = params.context_id ? params.context_id : message.context_id;
  if (!task_id || !context_id)
    throw common::ValueError("task_id and context_id must be provided or available in the message");
  json::object metadata = params.metadata && !params.metadata->empty() ? std::move(*params.metadata) : json::object{};
  try {
    time.apply(*task_id, &metadata);
  } catch (const std::exception& e) {
    executor_logger().warning("Failed to apply cumulative time for task " + *task_id + ": " + e.what());
  }
  a2a::TaskStatusUpdateEvent event;
  event.task_id = *task_id;
  event.context_id = *context_id;
  event.final = params.final;
  event.status.state = state;
  event.status.message = std::move(message);
  event.status.timestamp = std::move(timestamp);
  event.metadata = std::move(metadata);
  return event;
}

}  // namespace

// The update is made and put out of this coroutine's frame, which stays small
// enough for the thread's recycled frames.
aio::awaitable<void> send_status_update(const a2a::TaskUpdater& updater, a2a::TaskState state, a2a::Message message,
                                        StatusUpdateParams params, const CumulativeTime& time) {
  updater.event_queue()->put(status_event(state, std::move(message), std::move(params), time));
  co_return;
}

}  // namespace tarn_agents
