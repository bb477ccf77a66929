#pragma once
// The invoker's own message records: a role and a list of contents (text or
// content parts, tool calls the model made, results of those calls).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn_agents::tarn_inference {

enum class MessageRole { SYSTEM, USER, ASSISTANT };

std::string_view to_string(MessageRole role) noexcept;  // "system", "user", "assistant"

struct ToolCall {
  std::string id;
  std::string name;
  boost::json::object args;

  bool operator==(const ToolCall&) const = default;
};

struct ToolResult {
  std::string id;  // the id of the call answered
  // The tool's result content: a text, or a list of content parts.
  boost::json::value output;

  bool operator==(const ToolResult&) const = default;
};

// A text or a list of content parts ({"type": "text", "text": ...}, image
// parts, ...), a tool call, or a tool result.
using MessageContent = std::variant<boost::json::value, ToolCall, ToolResult>;

struct Message {
  MessageRole role = MessageRole::USER;
  std::vector<MessageContent> contents;

  // Content must be a text or a list; TypeError otherwise.
  static Message system(boost::json::value content);
  static Message user(boost::json::value content);
  static Message user(std::vector<ToolResult> results);
  static Message assistant(boost::json::value content);
  static Message assistant(std::vector<ToolCall> calls);

  bool operator==(const Message&) const = default;
};

}  // namespace tarn_agents::tarn_inference
