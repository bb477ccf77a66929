#include "tarn_agents/platform/a2a/detail/request_handler_task_events.hpp"

#include <algorithm>

namespace tarn_agents::a2a {

Task new_task_for_update(std::string task_id, std::string context_id, std::optional<Message> first_message) {
  Task task;
  task.id = std::move(task_id);
  task.context_id = std::move(context_id);
  task.status.state = TaskState::submitted;
  task.history.emplace();
  if (first_message) task.history->push_back(std::move(*first_message));
  return task;
}

namespace {

void move_status_message_to_history(Task& task) {
  if (!task.status.message) return;
  if (!task.history) task.history.emplace();
  task.history->push_back(std::move(*task.status.message));
  task.status.message.reset();
}

}  // namespace

void apply_status_update(Task& task, const TaskStatusUpdateEvent& event) {
  move_status_message_to_history(task);
  if (event.metadata && !event.metadata->empty()) {
    if (!task.metadata) task.metadata.emplace();
    for (const auto& [key, value] : *event.metadata) (*task.metadata)[key] = value;
  }
  task.status = event.status;
}

void apply_artifact_update(Task& task, const TaskArtifactUpdateEvent& event) {
  if (!task.artifacts) task.artifacts.emplace();
  auto& artifacts = *task.artifacts;
  auto existing = std::find_if(artifacts.begin(), artifacts.end(), [&](const Artifact& a) {
    return a.artifact_id == event.artifact.artifact_id;
  });
  if (!event.append.value_or(false)) {
    if (existing != artifacts.end()) {
      *existing = event.artifact;
    } else {
      artifacts.push_back(event.artifact);
    }
  } else if (existing != artifacts.end()) {
    existing->parts.insert(existing->parts.end(), event.artifact.parts.begin(), event.artifact.parts.end());
  }
}

void add_message_to_history(Task& task, Message message) {
  move_status_message_to_history(task);
  if (!task.history) task.history.emplace();
  task.history->push_back(std::move(message));
}

Task limit_history(Task task, std::optional<std::int64_t> history_length) {
  if (history_length && *history_length > 0 && task.history &&
      task.history->size() > static_cast<std::size_t>(*history_length)) {
    auto& h = *task.history;
    h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(*history_length));
  }
  return task;
}

}  // namespace tarn_agents::a2a
