#pragma once
// Tasks: the unit of work an agent reports on, with its status, history and
// artifacts (the outputs it produced).

#include "tarn_agents/platform/a2a/message.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::a2a {

enum class TaskState {
  submitted,
  working,
  input_required,
  completed,
  canceled,
  failed,
  rejected,
  auth_required,
  unknown,
};

// The protocol text of a state ("input-required", "auth-required", ...).
std::string_view to_string(TaskState state) noexcept;
// Throws common::ValueError for a text that names no state.
TaskState task_state_from_string(std::string_view text);
// Completed, canceled, failed and rejected tasks accept no further work.
bool is_terminal(TaskState state) noexcept;

struct TaskStatus {
  TaskState state = TaskState::unknown;
  std::optional<Message> message;
  std::optional<std::string> timestamp;  // ISO-8601, as sent

  static TaskStatus from_json(const json::value& value, const std::string& path = "status");
  json::object to_json() const;
};

struct Artifact {
  std::string artifact_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::vector<Part> parts;
  std::optional<std::vector<std::string>> extensions;
  std::optional<json::object> metadata;

  static Artifact from_json(const json::value& value, const std::string& path = "artifact");
  json::object to_json() const;
};

struct Task {
  std::string id;
  std::string context_id;
  TaskStatus status;
  std::optional<std::vector<Message>> history;
  std::optional<std::vector<Artifact>> artifacts;
  std::optional<json::object> metadata;

  static Task from_json(const json::value& value, const std::string& path = "task");
  json::object to_json() const;
};

}  // namespace tarn_agents::a2a
