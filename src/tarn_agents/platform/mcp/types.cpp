#include "tarn_agents/platform/mcp/types.hpp"

#include "tarn_agents/platform/mcp/protocol.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

const json::object& object_of(const json::value& value, const char* what) {
  if (const json::object* object = value.if_object()) return *object;
  throw McpError(std::string("MCP ") + what + " is not an object");
}

std::string text_member(const json::object& object, const char* key, const char* what, bool required) {
  const json::value* member = object.if_contains(key);
  if (!member || member->is_null()) {
    if (required) throw McpError(std::string("MCP ") + what + " lacks the member '" + key + "'");
    return {};
  }
  if (!member->is_string()) throw McpError(std::string("MCP ") + what + " member '" + key + "' is not a string");
  return std::string(member->get_string());
}

}  // namespace

json::object Implementation::to_json() const {
  json::object out;
  out["name"] = name;
  out["version"] = version;
  return out;
}

InitializeResult InitializeResult::from_json(const json::value& value) {
  const json::object& object = object_of(value, "initialize result");
  InitializeResult result;
  result.protocol_version = text_member(object, "protocolVersion", "initialize result", true);
  if (const json::value* caps = object.if_contains("capabilities"); caps && caps->is_object())
    result.capabilities = caps->get_object();
  if (const json::value* info = object.if_contains("serverInfo"); info && info->is_object()) {
    result.server_info.name = text_member(info->get_object(), "name", "server info", false);
    result.server_info.version = text_member(info->get_object(), "version", "server info", false);
  }
  result.instructions = text_member(object, "instructions", "initialize result", false);
  return result;
}

Tool Tool::from_json(const json::value& value) {
  const json::object& object = object_of(value, "tool");
  Tool tool;
  tool.name = text_member(object, "name", "tool", true);
  if (tool.name.empty()) throw McpError("MCP tool has an empty 'name'");
  tool.title = text_member(object, "title", "tool", false);
  tool.description = text_member(object, "description", "tool", false);
  if (const json::value* schema = object.if_contains("inputSchema"); schema && !schema->is_null()) {
    // A schema of another kind would leave the tool taking any arguments.
    if (!schema->is_object()) throw McpError("MCP tool member 'inputSchema' is not an object");
    tool.input_schema = schema->get_object();
  }
  return tool;
}

json::object Tool::to_json() const {
  json::object out;
  out["name"] = name;
  if (!title.empty()) out["title"] = title;
  out["description"] = description;
  json::object schema = input_schema;
  if (schema.empty()) schema["type"] = "object";
  out["inputSchema"] = std::move(schema);
  return out;
}

CallToolResult CallToolResult::text(std::string text, bool is_error) {
  CallToolResult result;
  json::object block;
  block["type"] = "text";
  block["text"] = std::move(text);
  result.content.push_back(std::move(block));
  result.is_error = is_error;
  return result;
}

CallToolResult CallToolResult::from_json(const json::value& value) {
  const json::object& object = object_of(value, "tool result");
  CallToolResult result;
  if (const json::value* content = object.if_contains("content")) {
    if (!content->is_array()) throw McpError("MCP tool result member 'content' is not a list");
    result.content = content->get_array();
  }
  if (const json::value* structured = object.if_contains("structuredContent"); structured && !structured->is_null())
    result.structured_content = *structured;
  if (const json::value* error = object.if_contains("isError"); error && error->is_bool())
    result.is_error = error->get_bool();
  return result;
}

json::object CallToolResult::to_json() const {
  json::object out;
  out["content"] = content;
  if (structured_content) out["structuredContent"] = *structured_content;
  out["isError"] = is_error;
  return out;
}

std::vector<std::string> CallToolResult::texts() const {
  std::vector<std::string> out;
  for (const json::value& block : content) {
    const json::object* object = block.if_object();
    if (!object) continue;
    const json::value* type = object->if_contains("type");
    const json::value* text = object->if_contains("text");
    if (type && type->is_string() && type->get_string() == "text" && text && text->is_string())
      out.emplace_back(text->get_string());
  }
  return out;
}

Resource Resource::from_json(const json::value& value) {
  const json::object& object = object_of(value, "resource");
  Resource resource;
  resource.uri = text_member(object, "uri", "resource", true);
  resource.name = text_member(object, "name", "resource", false);
  resource.title = text_member(object, "title", "resource", false);
  resource.description = text_member(object, "description", "resource", false);
  resource.mime_type = text_member(object, "mimeType", "resource", false);
  return resource;
}

ResourceContents ResourceContents::from_json(const json::value& value) {
  const json::object& object = object_of(value, "resource contents");
  ResourceContents contents;
  contents.uri = text_member(object, "uri", "resource contents", true);
  contents.mime_type = text_member(object, "mimeType", "resource contents", false);
  if (object.contains("text")) contents.text = text_member(object, "text", "resource contents", true);
  if (object.contains("blob")) contents.blob = text_member(object, "blob", "resource contents", true);
  return contents;
}

}  // namespace tarn_agents::mcp
