// What Google ADK agents see of an MCP server's answers: a tool call's result
// as the tool's answer map, a listed resource as a record with its reader.

#include "tarn_agents/mcp/client/google_adk/detail/mcp_adk_conversions.hpp"

#include "tarn_agents/artifacts/base64.hpp"
#include "tarn_agents/mcp/client/langchain/server_connection.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <stdexcept>

namespace json = boost::json;

namespace tarn_agents {
namespace {

// False also for a value that is not an object or whose "type" is missing or not a string, so
// after a true answer as_object() cannot fail.
bool is_type(const json::value& content, const char* type) {
  const auto* object = content.if_object();
  if (!object) return false;
  const auto* kind = object->if_contains("type");
  return kind && kind->is_string() && kind->as_string() == type;
}

// A missing or non-string field reads as the empty string, so callers cannot tell it from a field
// that is present but empty.
std::string text_field(const json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// By-value parameters keep the coroutine independent of the reader that started it, which may be
// destroyed while the read is suspended.
aio::awaitable<adk::Part> read_first_content(std::shared_ptr<const McpServerConnection> connection, std::string uri,
                                             std::string listed_mime_type) {
  // The URI is not moved here, since the error texts below still need it.
  auto contents = co_await read_resource_once(std::move(connection), uri);
  // Must come before front(), which is undefined on an empty container.
  if (contents.empty()) throw std::out_of_range("The read of " + uri + " gave no content");
  const auto& first = contents.front();
  // Text wins over a blob when both are present; the test is for presence, so an empty text still
  // counts.
  if (first.text) co_return adk::Part::from_text(*first.text);
  if (first.blob) {
    std::string why;
    auto bytes = base64_decode_strict(*first.blob, &why);
    if (!bytes) throw common::ValueError("The blob of " + uri + " is not valid Base64: " + why);
    // An empty listed type is handed on as no type at all, not as an empty string.
    std::optional<std::string> mime_type;
    if (!listed_mime_type.empty()) mime_type = listed_mime_type;
    co_return adk::Part::from_bytes(std::move(*bytes), std::move(mime_type));
  }
  throw common::ValueError("Unsupported content type for URI " + uri);
}

}  // namespace

McpResourceRecord mcp_resource_record(const mcp::Resource& resource, std::shared_ptr<const McpServerConnection> config) {
  McpResourceRecord record;
  record.uri = resource.uri;
  record.name = resource.name;
  record.description = resource.description;
  record.mime_type = resource.mime_type;
  // Copies the URI and MIME type because `resource` is a reference that may be gone when the
  // reader runs. The captures are copied again on each call, so the reader can be used repeatedly,
  // with a new read each time.
  record.read_content = [config = std::move(config), uri = resource.uri, mime_type = resource.mime_type] {
    return read_first_content(config, uri, mime_type);
  };
  record.metadata = json::object{{"uri", resource.uri}, {"annotations", nullptr}};
  return record;
}

json::object McpToolAnswer::of(const mcp::CallToolResult& call_tool_result) {
  auto [texts, others] = _separate_contents(call_tool_result.content);
  // Thrown before an answer is built, so the other contents of a failed call are dropped. Without
  // texts the message ends right after the colon and space.
  if (call_tool_result.is_error)
    throw common::RuntimeError("MCP tool execution failed: " + _format_error_message(texts));
  json::object out{{"status", "success"}};
  // The shape of "result" depends on the count: one text "a" gives "a", two texts give ["a", "b"].
  if (texts.size() == 1) {
    out["result"] = text_field(texts[0].as_object(), "text");
  } else if (!texts.empty()) {
    json::array all;
    for (const auto& text : texts) all.push_back(json::value(text_field(text.as_object(), "text")));
    out["result"] = std::move(all);
  } else {
    out["result"] = "Tool executed successfully";
  }
  json::array artifacts;
  // Contents of a type _format_artifact does not know are dropped silently, and "artifacts"
  // appears only if something is left.
  for (const auto& other : others)
    if (auto artifact = _format_artifact(other)) artifacts.push_back(std::move(*artifact));
  if (!artifacts.empty()) out["artifacts"] = std::move(artifacts);
  return out;
}

// Anything not recognised as text, even a value that is not an object, goes to the second array.
// The first therefore holds objects only, which the unchecked as_object() calls on the texts rely
// on.
std::pair<json::array, json::array> McpToolAnswer::_separate_contents(const json::array& contents) {
  std::pair<json::array, json::array> out;
  for (const auto& content : contents) (is_type(content, "text") ? out.first : out.second).push_back(content);
  return out;
}

std::optional<json::object> McpToolAnswer::_format_artifact(const json::value& content) {
  if (is_type(content, "image")) {
    const auto& image = content.as_object();
    return json::object{{"type", "image"}, {"data", text_field(image, "data")}, {"mime_type", text_field(image, "mimeType")}};
  }
  if (is_type(content, "resource")) {
    const auto* resource = content.as_object().if_contains("resource");
    // A missing or malformed "resource" still yields an artifact, with an empty "uri" and a null
    // "text".
    json::object embedded = resource && resource->is_object() ? resource->as_object() : json::object{};
    // Stays null when there is no string text, unlike "uri", which falls back to the empty string;
    // a blob is not copied.
    json::value text = nullptr;
    if (auto* given = embedded.if_contains("text"); given && given->is_string()) text = *given;
    return json::object{{"type", "resource"}, {"uri", text_field(embedded, "uri")}, {"text", text}};
  }
  return std::nullopt;
}

std::string McpToolAnswer::_format_error_message(const json::array& text_contents) {
  std::string message;
  for (std::size_t i = 0; i < text_contents.size(); ++i) {
    // The space goes in front of each text but the first: "boom" and "retry" give "boom retry". An
    // empty text still adds its space.
    if (i > 0) message += " ";
    message += text_field(text_contents[i].as_object(), "text");
  }
  return message;
}

}  // namespace tarn_agents
