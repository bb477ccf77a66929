#pragma once
// What an agent streams about a task: status updates and artifact updates,
// and the union of everything a streamed response may carry.

#include "tarn_agents/platform/a2a/task.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tarn_agents::a2a {

struct TaskStatusUpdateEvent {
  std::string task_id;
  std::string context_id;
  TaskStatus status;
  bool final = false;
  std::optional<json::object> metadata;

  static TaskStatusUpdateEvent from_json(const json::value& value, const std::string& path = "event");
  json::object to_json() const;
};

struct TaskArtifactUpdateEvent {
  std::string task_id;
  std::string context_id;
  Artifact artifact;
  std::optional<bool> append;
  std::optional<bool> last_chunk;
  std::optional<json::object> metadata;

  static TaskArtifactUpdateEvent from_json(const json::value& value, const std::string& path = "event");
  json::object to_json() const;
};

// One result of a streamed send: a task, a message or an update.
using Event = std::variant<Task, Message, TaskStatusUpdateEvent, TaskArtifactUpdateEvent>;

// Parses by the "kind" discriminator ("task", "message", "status-update",
// "artifact-update"), which is required.
Event event_from_json(const json::value& value, const std::string& path = "result");
json::object event_to_json(const Event& event);

}  // namespace tarn_agents::a2a
