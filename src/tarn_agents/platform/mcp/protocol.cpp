#include "tarn_agents/platform/mcp/protocol.hpp"

#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <algorithm>

namespace json = boost::json;

namespace tarn_agents::mcp {

bool is_supported_protocol_version(std::string_view version) noexcept {
  return std::find(SUPPORTED_PROTOCOL_VERSIONS.begin(), SUPPORTED_PROTOCOL_VERSIONS.end(), version) !=
         SUPPORTED_PROTOCOL_VERSIONS.end();
}

McpError message_too_large(const std::string& where, std::size_t limit) {
  return McpError(where + " sent a message larger than the limit of " + std::to_string(limit) +
                  " bytes (max_message_bytes)");
}

json::object make_request(std::int64_t id, std::string_view method, json::object params) {
  json::object message;
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  if (!params.empty()) message["params"] = std::move(params);
  return message;
}

json::object make_notification(std::string_view method, json::object params) {
  json::object message;
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  if (!params.empty()) message["params"] = std::move(params);
  return message;
}

json::object make_result(json::value id, json::value result) {
  json::object message;
  message["jsonrpc"] = "2.0";
  message["id"] = std::move(id);
  message["result"] = std::move(result);
  return message;
}

json::object make_error(json::value id, int code, std::string_view text) {
  json::object error;
  error["code"] = code;
  error["message"] = text;
  json::object message;
  message["jsonrpc"] = "2.0";
  message["id"] = std::move(id);
  message["error"] = std::move(error);
  return message;
}

MessageKind classify(const json::value& message) noexcept {
  const json::object* object = message.if_object();
  if (!object) return MessageKind::invalid;
  const json::value* id = object->if_contains("id");
  const bool valid_id = id && (id->is_string() || id->is_int64() || id->is_uint64());
  if (const json::value* method = object->if_contains("method")) {
    if (!method->is_string()) return MessageKind::invalid;
    if (!id) return MessageKind::notification;
    return valid_id ? MessageKind::request : MessageKind::invalid;
  }
  if (object->contains("result") && id) return MessageKind::result;
  if (const json::value* error = object->if_contains("error"); error && error->is_object() && id)
    return MessageKind::error;
  return MessageKind::invalid;
}

std::string excerpt(std::string_view text, std::size_t limit) { return common::redacted_excerpt(text, limit, "..."); }

}  // namespace tarn_agents::mcp
