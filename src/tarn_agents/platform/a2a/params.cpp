#include "tarn_agents/platform/a2a/params.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::a2a {

using detail::FieldReader;
using detail::put_optional;

namespace {

// A count of history messages: none (absent) or zero and up.
std::optional<std::int64_t> read_history_length(const FieldReader& r) {
  std::optional<std::int64_t> length = r.optional_int("historyLength");
  if (length && *length < 0) throw common::ValidationError(r.path_of("historyLength"), "must not be negative");
  return length;
}

}  // namespace

MessageSendConfiguration MessageSendConfiguration::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  MessageSendConfiguration c;
  c.accepted_output_modes = r.optional_strings("acceptedOutputModes");
  c.blocking = r.optional_bool("blocking");
  c.history_length = read_history_length(r);
  c.push_notification_config = r.optional_object("pushNotificationConfig");
  return c;
}

json::object MessageSendConfiguration::to_json() const {
  json::object out;
  if (accepted_output_modes) out["acceptedOutputModes"] = detail::strings_to_json(*accepted_output_modes);
  put_optional(out, "blocking", blocking);
  put_optional(out, "historyLength", history_length);
  put_optional(out, "pushNotificationConfig", push_notification_config);
  return out;
}

MessageSendParams MessageSendParams::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  MessageSendParams p;
  p.message = Message::from_json(r.required("message"), r.path_of("message"));
  // A message sent to an agent says something: it holds at least one part.
  if (p.message.parts.empty())
    throw common::ValidationError(detail::join_path(r.path_of("message"), "parts"), "must hold at least one part");
  if (auto* c = r.find("configuration"))
    p.configuration = MessageSendConfiguration::from_json(*c, r.path_of("configuration"));
  p.metadata = r.optional_object("metadata");
  return p;
}

json::object MessageSendParams::to_json() const {
  json::object out;
  out["message"] = message.to_json();
  if (configuration) out["configuration"] = configuration->to_json();
  put_optional(out, "metadata", metadata);
  return out;
}

TaskQueryParams TaskQueryParams::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  return TaskQueryParams{r.required_string("id"), read_history_length(r), r.optional_object("metadata")};
}

json::object TaskQueryParams::to_json() const {
  json::object out;
  out["id"] = id;
  put_optional(out, "historyLength", history_length);
  put_optional(out, "metadata", metadata);
  return out;
}

TaskIdParams TaskIdParams::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  return TaskIdParams{r.required_string("id"), r.optional_object("metadata")};
}

json::object TaskIdParams::to_json() const {
  json::object out;
  out["id"] = id;
  put_optional(out, "metadata", metadata);
  return out;
}

}  // namespace tarn_agents::a2a
