#include "tarn_agents/platform/a2a/message.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::a2a {

using detail::FieldReader;
using detail::present;
using detail::put_optional;

std::string_view to_string(Role role) noexcept { return role == Role::user ? "user" : "agent"; }

Role role_from_string(std::string_view text) {
  if (text == "user") return Role::user;
  if (text == "agent") return Role::agent;
  throw common::ValueError("unknown role: \"" + std::string(text) + "\"");
}

Message Message::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  r.expect_kind("message");
  Message m;
  const std::string role = r.required_string("role");
  try {
    m.role = role_from_string(role);
  } catch (const common::ValueError&) {
    throw common::ValidationError(r.path_of("role"), "must be \"user\" or \"agent\"");
  }
  m.parts = parts_from_json(r.required_array("parts"), r.path_of("parts"));
  m.message_id = r.required_string("messageId");
  m.task_id = r.optional_string("taskId");
  m.context_id = r.optional_string("contextId");
  m.reference_task_ids = r.optional_strings("referenceTaskIds");
  m.extensions = r.optional_strings("extensions");
  m.metadata = r.optional_object("metadata");
  return m;
}

json::object Message::to_json() const {
  json::object out;
  out.reserve(4 + present(task_id, context_id, reference_task_ids, extensions, metadata));
  out["kind"] = "message";
  out["role"] = to_string(role);
  out["parts"] = parts_to_json(parts);
  out["messageId"] = message_id;
  put_optional(out, "taskId", task_id);
  put_optional(out, "contextId", context_id);
  put_optional(out, "referenceTaskIds", reference_task_ids);
  put_optional(out, "extensions", extensions);
  put_optional(out, "metadata", metadata);
  return out;
}

}  // namespace tarn_agents::a2a
