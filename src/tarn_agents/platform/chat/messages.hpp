#pragma once
// Conversation messages: the records a graph state keeps in its "messages"
// list and that chat models take and return. A message is immutable once
// shared (`MessagePtr`); code that needs a changed message copies it.
//
// The field structs below are aggregates for designated initializers; inside
// a coroutine, build them in a statement of their own rather than as a
// temporary of a co_await expression (g++ 12 miscompiles that).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::chat {

enum class MessageType { system, human, ai, tool };

// "system", "human", "ai", "tool".
std::string_view to_string(MessageType type);
// Inverse of `to_string`; ValueError for any other text.
MessageType message_type_from_string(std::string_view text);

// One tool call requested by a model turn. `id` is empty (nullopt) only when
// the provider gave none.
struct ToolCall {
  std::optional<std::string> id;
  std::string name;
  boost::json::object args;
  // What the model's provider wants back with the call in the next request
  // (a signature): opaque here, carried along unchanged.
  boost::json::object provider_data;
  // Why the model's arguments could not be read (`args` is then empty): the
  // agent answers the call with it as an error instead of running the tool.
  std::optional<std::string> arguments_error;

  // {"name", "args", "id"} ("id" null when absent), and "provider_data" and
  // "arguments_error" when there are any.
  boost::json::object to_json() const;
  // Reads "name" (text), "args" (object; a JSON text holding an object is
  // accepted too), "id" (text or null, may be missing), "provider_data"
  // (object, may be missing) and "arguments_error" (text or null, may be
  // missing). KeyError for a missing "name"/"args", TypeError for a value of
  // the wrong kind.
  static ToolCall from_json(const boost::json::object& record);

  bool operator==(const ToolCall&) const = default;
};

struct Message {
  MessageType type = MessageType::human;
  // A streamed piece of an AI answer; counts as an AI message everywhere.
  bool chunk = false;
  std::optional<std::string> id;
  // A text, or a list of content parts ({"type": "text", "text": ...}, ...).
  boost::json::value content = boost::json::string();
  std::optional<std::string> name;
  boost::json::object additional_kwargs;
  // Provider facts about the answer; "finish_reason" among them.
  boost::json::object response_metadata;

  // AI messages: the calls the model asked for, and the token usage of the
  // call ("input_tokens", "output_tokens", "total_tokens" and optional
  // "input_token_details" / "output_token_details").
  std::vector<ToolCall> tool_calls;
  std::optional<boost::json::object> usage_metadata;
  // The model's reasoning blocks that its provider wants back with this
  // answer (thinking with its signature): opaque here, in the model's order.
  std::vector<boost::json::object> reasoning;

  // Tool messages: the call answered, an optional artifact (null when none)
  // and the tool call record ("name", "args", "output", "time") that the
  // tool node attaches; absent means an empty record.
  std::string tool_call_id;
  boost::json::value artifact;
  std::optional<boost::json::value> tool_calls_record;

  bool is_system() const { return type == MessageType::system; }
  bool is_human() const { return type == MessageType::human; }
  bool is_ai() const { return type == MessageType::ai; }
  bool is_tool() const { return type == MessageType::tool; }

  // The text of `content` (see `text_of`).
  std::string text() const;
};

using MessagePtr = std::shared_ptr<const Message>;
using Messages = std::vector<MessagePtr>;

// The plain text of a content value: a text as it is; for a list, its text
// items and the "text" of its {"type": "text"} parts joined without
// separator; anything else gives the empty text.
std::string text_of(const boost::json::value& content);

struct AIMessageFields {
  boost::json::value content = boost::json::string();
  std::vector<ToolCall> tool_calls;
  std::vector<boost::json::object> reasoning;
  std::optional<boost::json::object> usage_metadata;
  boost::json::object response_metadata;
  std::optional<std::string> id;
  std::optional<std::string> name;
  boost::json::object additional_kwargs;
};

struct ToolMessageFields {
  boost::json::value content = boost::json::string();
  std::string tool_call_id;
  boost::json::object response_metadata;
  std::optional<boost::json::value> tool_calls_record;
  boost::json::value artifact;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

MessagePtr make_system_message(boost::json::value content, std::optional<std::string> id = std::nullopt);
MessagePtr make_human_message(boost::json::value content, std::optional<std::string> id = std::nullopt);
MessagePtr make_ai_message(AIMessageFields fields);
MessagePtr make_ai_message(boost::json::value content);
// A streamed piece of an AI answer (`chunk` set).
MessagePtr make_ai_chunk(AIMessageFields fields);
MessagePtr make_tool_message(ToolMessageFields fields);

// A copy that the caller may change before sharing it.
std::shared_ptr<Message> copy_message(const Message& message);

// Dictionary form: "content", "additional_kwargs", "response_metadata",
// "type", "name", "id"; AI: "tool_calls", "usage_metadata", and "reasoning"
// when there is any; tool:
// "tool_call_id", "artifact", "tool_calls" (the record, when set). The type of
// a chunk is "AIMessageChunk".
boost::json::object to_json(const Message& message);
// Inverse of `to_json`; ValidationError naming the field for a bad record.
MessagePtr message_from_json(const boost::json::object& record);

}  // namespace tarn_agents::chat
