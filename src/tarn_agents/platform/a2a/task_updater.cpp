#include "tarn_agents/platform/a2a/task_updater.hpp"

#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/time_text.hpp"

namespace tarn_agents::a2a {

std::string status_timestamp_now() {
  std::string text = common::utc_now_iso();
  // Python's isoformat() leaves out a zero fraction.
  constexpr std::string_view ZERO = ".000000+00:00";
  if (text.size() > ZERO.size() && text.compare(text.size() - ZERO.size(), ZERO.size(), ZERO) == 0)
    text.replace(text.size() - ZERO.size(), ZERO.size(), "+00:00");
  return text;
}

TaskUpdater::TaskUpdater(std::shared_ptr<EventQueue> event_queue, std::string task_id, std::string context_id)
    : event_queue_(std::move(event_queue)), task_id_(std::move(task_id)), context_id_(std::move(context_id)) {}

namespace {

TaskStatusUpdateEvent status_update(const TaskUpdater& updater, TaskState state, std::optional<Message>&& message,
                                    bool final, std::optional<std::string>&& timestamp,
                                    std::optional<json::object>&& metadata) {
  TaskStatusUpdateEvent event;
  event.task_id = updater.task_id();
  event.context_id = updater.context_id();
  event.status.state = state;
  event.status.message = std::move(message);
  event.status.timestamp = timestamp ? std::move(*timestamp) : status_timestamp_now();
  event.final = final;
  event.metadata = std::move(metadata);
  return event;
}

TaskArtifactUpdateEvent artifact_update(const TaskUpdater& updater, std::vector<Part>&& parts,
                                        std::optional<std::string>&& artifact_id, std::optional<std::string>&& name,
                                        std::optional<json::object>&& metadata, std::optional<bool> append,
                                        std::optional<bool> last_chunk) {
  TaskArtifactUpdateEvent event;
  event.task_id = updater.task_id();
  event.context_id = updater.context_id();
  event.artifact.artifact_id = artifact_id ? std::move(*artifact_id) : common::uuid4();
  event.artifact.name = std::move(name);
  event.artifact.parts = std::move(parts);
  event.artifact.metadata = std::move(metadata);
  event.append = append;
  event.last_chunk = last_chunk;
  return event;
}

}  // namespace

// The updates are made and put out of the coroutines' frames, which stay
// small enough for the thread's recycled frames (a frame over a kilobyte
// comes from malloc every time).
aio::awaitable<void> TaskUpdater::update_status(TaskState state, std::optional<Message> message, bool final,
                                                std::optional<std::string> timestamp,
                                                std::optional<json::object> metadata) {
  event_queue_->put(
      status_update(*this, state, std::move(message), final, std::move(timestamp), std::move(metadata)));
  co_return;
}

aio::awaitable<void> TaskUpdater::submit(std::optional<Message> message) {
  return update_status(TaskState::submitted, std::move(message));
}

aio::awaitable<void> TaskUpdater::start_work(std::optional<Message> message) {
  return update_status(TaskState::working, std::move(message));
}

aio::awaitable<void> TaskUpdater::complete(std::optional<Message> message) {
  return update_status(TaskState::completed, std::move(message), true);
}

aio::awaitable<void> TaskUpdater::failed(std::optional<Message> message) {
  return update_status(TaskState::failed, std::move(message), true);
}

aio::awaitable<void> TaskUpdater::cancel(std::optional<Message> message) {
  return update_status(TaskState::canceled, std::move(message), true);
}

aio::awaitable<void> TaskUpdater::add_artifact(std::vector<Part> parts, std::optional<std::string> artifact_id,
                                               std::optional<std::string> name,
                                               std::optional<json::object> metadata, std::optional<bool> append,
                                               std::optional<bool> last_chunk) {
  event_queue_->put(artifact_update(*this, std::move(parts), std::move(artifact_id), std::move(name),
                                    std::move(metadata), append, last_chunk));
  co_return;
}

}  // namespace tarn_agents::a2a
