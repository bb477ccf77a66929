// The connector's request and response records: the request message, the
// streaming request, the artifact tracker, ArtifactInfo and the error record.

#include "tarn_agents/utils/detail/a2a_conversions.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

json::value optional_text(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

// Python truthiness of a keyword value: none, false, zero and empty are false.
bool truthy(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return v.get_bool();
    case json::kind::int64: return v.get_int64() != 0;
    case json::kind::uint64: return v.get_uint64() != 0;
    case json::kind::double_: return v.get_double() != 0.0;
    case json::kind::string: return !v.get_string().empty();
    case json::kind::array: return !v.get_array().empty();
    case json::kind::object: return !v.get_object().empty();
  }
  return false;
}

}  // namespace

json::object ArtifactInfo::to_json() const {
  json::object out;
  out["artifact_id"] = optional_text(artifact_id);
  out["name"] = optional_text(name);
  out["content_type"] = optional_text(content_type);
  out["mime_type"] = optional_text(mime_type);
  out["file_name"] = optional_text(file_name);
  out["has_file_data"] = has_file_data;
  out["has_file_uri"] = has_file_uri;
  out["file_data"] = optional_text(file_data);
  out["file_uri"] = optional_text(file_uri);
  out["description"] = optional_text(description);
  out["parts"] = parts ? json::value(*parts) : json::value(nullptr);
  return out;
}

json::object a2a_conversions::create_message_payload(const A2AMessage& message, const std::optional<std::string>& task_id,
                                                   const std::optional<std::string>& context_id) {
  std::string text;
  if (const auto* s = std::get_if<std::string>(&message)) {
    text = *s;
  } else {
    text = common::dumps(json::value(std::get<json::object>(message)));
  }
  json::object inner;
  inner["role"] = "user";
  inner["parts"] = json::array{json::object{{"type", "text"}, {"text", text}}};
  inner["messageId"] = common::uuid4();
  if (task_id && !task_id->empty()) inner["taskId"] = *task_id;
  if (context_id && !context_id->empty()) inner["contextId"] = *context_id;
  return json::object{{"message", std::move(inner)}};
}

StreamingRequest a2a_conversions::create_streaming_request(const A2AMessage& message, const json::object& kwargs) {
  // Ids go into the message only when they hold something; a value that is
  // not text then fails the message's validation.
  json::object payload = create_message_payload(message);
  json::object& inner = payload["message"].as_object();
  for (auto [key, wire] : {std::pair<const char*, const char*>{"task_id", "taskId"}, {"context_id", "contextId"}})
    if (const json::value* v = kwargs.if_contains(key); v && truthy(*v)) inner[wire] = *v;

  a2a::MessageSendParams params;
  params.message = a2a::Message::from_json(inner, "message");
  params.metadata = json::object{};
  if (const json::value* metadata = kwargs.if_contains("metadata"); metadata && !metadata->is_null()) {
    if (!metadata->is_object()) throw common::ValidationError("metadata", "Input should be a valid dictionary");
    params.metadata = metadata->get_object();
  }
  return StreamingRequest{common::uuid4(), std::move(params)};
}

ArtifactTracker a2a_conversions::create_artifact_tracker() { return ArtifactTracker{}; }

json::object a2a_conversions::create_error_response(std::string_view error_type, std::string_view message) {
  json::object out;
  out["status"] = "error";
  out["task_state"] = "failed";
  out["content"] = message;
  out["task_id"] = "";
  out["context_id"] = "";
  out["final"] = true;
  out["artifacts"] = json::array{};
  out["error_type"] = error_type;
  out["message"] = "An unexpected error occurred: " + std::string(message);
  return out;
}

}  // namespace tarn_agents
