#include "tarn_agents/platform/a2a/events.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::a2a {

using detail::FieldReader;
using detail::present;
using detail::put_optional;

TaskStatusUpdateEvent TaskStatusUpdateEvent::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  r.expect_kind("status-update");
  TaskStatusUpdateEvent e;
  e.task_id = r.required_string("taskId");
  e.context_id = r.required_string("contextId");
  e.status = TaskStatus::from_json(r.required("status"), r.path_of("status"));
  e.final = r.optional_bool("final").value_or(false);
  e.metadata = r.optional_object("metadata");
  return e;
}

json::object TaskStatusUpdateEvent::to_json() const {
  json::object out;
  out.reserve(5 + present(metadata));
  out["kind"] = "status-update";
  out["taskId"] = task_id;
  out["contextId"] = context_id;
  out["status"] = status.to_json();
  out["final"] = final;
  put_optional(out, "metadata", metadata);
  return out;
}

TaskArtifactUpdateEvent TaskArtifactUpdateEvent::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  r.expect_kind("artifact-update");
  TaskArtifactUpdateEvent e;
  e.task_id = r.required_string("taskId");
  e.context_id = r.required_string("contextId");
  e.artifact = Artifact::from_json(r.required("artifact"), r.path_of("artifact"));
  e.append = r.optional_bool("append");
  e.last_chunk = r.optional_bool("lastChunk");
  e.metadata = r.optional_object("metadata");
  return e;
}

json::object TaskArtifactUpdateEvent::to_json() const {
  json::object out;
  out.reserve(4 + present(append, last_chunk, metadata));
  out["kind"] = "artifact-update";
  out["taskId"] = task_id;
  out["contextId"] = context_id;
  out["artifact"] = artifact.to_json();
  put_optional(out, "append", append);
  put_optional(out, "lastChunk", last_chunk);
  put_optional(out, "metadata", metadata);
  return out;
}

Event event_from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  const std::string kind = r.required_string("kind");
  if (kind == "task") return Task::from_json(value, path);
  if (kind == "message") return Message::from_json(value, path);
  if (kind == "status-update") return TaskStatusUpdateEvent::from_json(value, path);
  if (kind == "artifact-update") return TaskArtifactUpdateEvent::from_json(value, path);
  throw common::ValidationError(r.path_of("kind"),
                                "must be \"task\", \"message\", \"status-update\" or \"artifact-update\"");
}

json::object event_to_json(const Event& event) {
  return std::visit([](const auto& e) { return e.to_json(); }, event);
}

}  // namespace tarn_agents::a2a
