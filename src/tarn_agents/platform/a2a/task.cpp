#include "tarn_agents/platform/a2a/task.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <array>
#include <utility>

namespace tarn_agents::a2a {

using detail::FieldReader;
using detail::item_path;
using detail::present;
using detail::put_optional;

namespace {

constexpr std::array<std::pair<TaskState, std::string_view>, 9> STATE_TEXTS{{
    {TaskState::submitted, "submitted"},
    {TaskState::working, "working"},
    {TaskState::input_required, "input-required"},
    {TaskState::completed, "completed"},
    {TaskState::canceled, "canceled"},
    {TaskState::failed, "failed"},
    {TaskState::rejected, "rejected"},
    {TaskState::auth_required, "auth-required"},
    {TaskState::unknown, "unknown"},
}};

}  // namespace

std::string_view to_string(TaskState state) noexcept {
  for (const auto& [s, text] : STATE_TEXTS)
    if (s == state) return text;
  return "unknown";
}

TaskState task_state_from_string(std::string_view text) {
  for (const auto& [s, t] : STATE_TEXTS)
    if (t == text) return s;
  throw common::ValueError("unknown task state: \"" + std::string(text) + "\"");
}

bool is_terminal(TaskState state) noexcept {
  return state == TaskState::completed || state == TaskState::canceled || state == TaskState::failed ||
         state == TaskState::rejected;
}

TaskStatus TaskStatus::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  TaskStatus s;
  const std::string state = r.required_string("state");
  try {
    s.state = task_state_from_string(state);
  } catch (const common::ValueError&) {
    throw common::ValidationError(r.path_of("state"), "unknown task state \"" + state + "\"");
  }
  if (auto* m = r.find("message")) s.message = Message::from_json(*m, r.path_of("message"));
  s.timestamp = r.optional_string("timestamp");
  return s;
}

json::object TaskStatus::to_json() const {
  json::object out;
  out.reserve(1 + present(message, timestamp));
  out["state"] = to_string(state);
  if (message) out["message"] = message->to_json();
  put_optional(out, "timestamp", timestamp);
  return out;
}

Artifact Artifact::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  Artifact a;
  a.artifact_id = r.required_string("artifactId");
  a.name = r.optional_string("name");
  a.description = r.optional_string("description");
  a.parts = parts_from_json(r.required_array("parts"), r.path_of("parts"));
  a.extensions = r.optional_strings("extensions");
  a.metadata = r.optional_object("metadata");
  return a;
}

json::object Artifact::to_json() const {
  json::object out;
  out.reserve(2 + present(name, description, extensions, metadata));
  out["artifactId"] = artifact_id;
  put_optional(out, "name", name);
  put_optional(out, "description", description);
  out["parts"] = parts_to_json(parts);
  put_optional(out, "extensions", extensions);
  put_optional(out, "metadata", metadata);
  return out;
}

Task Task::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  r.expect_kind("task");
  Task t;
  t.id = r.required_string("id");
  t.context_id = r.required_string("contextId");
  t.status = TaskStatus::from_json(r.required("status"), r.path_of("status"));
  if (auto* items = r.optional_array("history")) {
    t.history.emplace();
    for (std::size_t i = 0; i < items->size(); ++i)
      t.history->push_back(Message::from_json((*items)[i], item_path(r.path_of("history"), i)));
  }
  if (auto* items = r.optional_array("artifacts")) {
    t.artifacts.emplace();
    for (std::size_t i = 0; i < items->size(); ++i)
      t.artifacts->push_back(Artifact::from_json((*items)[i], item_path(r.path_of("artifacts"), i)));
  }
  t.metadata = r.optional_object("metadata");
  return t;
}

json::object Task::to_json() const {
  json::object out;
  out.reserve(4 + present(history, artifacts, metadata));
  out["kind"] = "task";
  out["id"] = id;
  out["contextId"] = context_id;
  out["status"] = status.to_json();
  if (history) {
    json::array items;
    items.reserve(history->size());
    for (const auto& m : *history) items.emplace_back(m.to_json());
    out["history"] = std::move(items);
  }
  if (artifacts) {
    json::array items;
    items.reserve(artifacts->size());
    for (const auto& a : *artifacts) items.emplace_back(a.to_json());
    out["artifacts"] = std::move(items);
  }
  put_optional(out, "metadata", metadata);
  return out;
}

}  // namespace tarn_agents::a2a
