#pragma once
// The MCP records a client reads and a server writes. Unknown members are
// kept in `raw` where a caller may want them.

#include "tarn_agents/platform/chat/schema_patterns.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::mcp {

struct Implementation {
  std::string name;
  std::string version;

  boost::json::object to_json() const;
};

struct InitializeResult {
  std::string protocol_version;
  boost::json::object capabilities;
  Implementation server_info;
  std::string instructions;

  // McpError naming the member that is missing or of the wrong type.
  static InitializeResult from_json(const boost::json::value& value);
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  boost::json::object input_schema;  // JSON Schema of the argument map
  // input_schema's patterns, compiled by ClientSession::list_tools and kept
  // here so that the tool made of this record does not compile them again.
  chat::SchemaPatterns patterns;

  static Tool from_json(const boost::json::value& value);
  boost::json::object to_json() const;
};

// The answer of a tool call. `content` holds the content blocks as sent
// ({"type": "text", "text": ...}, "image", "audio", "resource", ...).
struct CallToolResult {
  boost::json::array content;
  std::optional<boost::json::value> structured_content;
  bool is_error = false;

  static CallToolResult text(std::string text, bool is_error = false);
  static CallToolResult from_json(const boost::json::value& value);
  boost::json::object to_json() const;

  // The texts of the text blocks, in order.
  std::vector<std::string> texts() const;
};

struct Resource {
  std::string uri;
  std::string name;
  std::string title;
  std::string description;
  std::string mime_type;

  static Resource from_json(const boost::json::value& value);
};

// One item of a read: "uri", "mimeType" and either "text" or "blob" (Base64).
struct ResourceContents {
  std::string uri;
  std::string mime_type;
  std::optional<std::string> text;
  std::optional<std::string> blob;

  static ResourceContents from_json(const boost::json::value& value);
};

}  // namespace tarn_agents::mcp
