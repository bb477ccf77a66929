#pragma once
// The invoker's own message records: a role and a list of contents (text or
// content parts, tool calls the model made, results of those calls), and
// what the provider handed out with an answer to have it back unchanged.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn_agents::tarn_inference {

enum class MessageRole { SYSTEM, USER, ASSISTANT };

std::string_view to_string(MessageRole role) noexcept;  // "system", "user", "assistant"

// What a provider gave with an answer and wants back as it was in the
// requests that follow: a call's signature, a block of the model's reasoning
// with its signature. Opaque to every layer above the provider wires, which
// carry it along with the call or the answer; each wire keeps its entries
// under its own name ("google", "anthropic", "bedrock") and reads only those.
using ProviderData = boost::json::object;

struct ToolCall {
  // Unique within a conversation (made up when the provider gave none).
  std::string id;
  std::string name;
  boost::json::object args;
  ProviderData provider_data;
  // Why the model's arguments could not be read (`args` is then empty): the
  // call is answered with it as an error, not run (see
  // transport::tool_arguments).
  std::optional<std::string> arguments_error;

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
  // Assistant messages: the model's reasoning blocks, in the order it gave
  // them, sent back before the contents (each one ProviderData).
  std::vector<ProviderData> reasoning;

  // Content must be a text or a list; TypeError otherwise.
  static Message system(boost::json::value content);
  static Message user(boost::json::value content);
  static Message user(std::vector<ToolResult> results);
  static Message assistant(boost::json::value content);
  static Message assistant(std::vector<ToolCall> calls, std::vector<ProviderData> reasoning = {});

  bool operator==(const Message&) const = default;
};

}  // namespace tarn_agents::tarn_inference
