#include "tarn_agents/platform/chat/messages.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"


namespace tarn_agents::chat {

namespace json = boost::json;

std::string_view to_string(MessageType type) {
  switch (type) {
    case MessageType::system: return "system";
    case MessageType::human: return "human";
    case MessageType::ai: return "ai";
    case MessageType::tool: return "tool";
  }
  return "human";
}

MessageType message_type_from_string(std::string_view text) {
  if (text == "system") return MessageType::system;
  if (text == "human") return MessageType::human;
  if (text == "ai") return MessageType::ai;
  if (text == "tool") return MessageType::tool;
  throw common::ValueError("Unknown message type: '" + std::string(text) + "'");
}

json::object ToolCall::to_json() const {
  json::object out;
  out["name"] = name;
  out["args"] = args;
  if (id) {
    out["id"] = *id;
  } else {
    out["id"] = nullptr;
  }
  if (!provider_data.empty()) out["provider_data"] = provider_data;
  if (arguments_error) out["arguments_error"] = *arguments_error;
  return out;
}

ToolCall ToolCall::from_json(const json::object& record) {
  ToolCall call;
  const auto* name = record.if_contains("name");
  if (!name) throw common::KeyError("'name'");
  if (!name->is_string()) throw common::TypeError("tool call 'name' must be a string");
  call.name = std::string(name->as_string());
  const auto* args = record.if_contains("args");
  if (!args) throw common::KeyError("'args'");
  if (args->is_object()) {
    call.args = args->as_object();
  } else if (args->is_string()) {
    // Providers send arguments as JSON text; an empty text means no arguments.
    const auto& text = args->as_string();
    if (!text.empty()) {
      boost::system::error_code ec;
      auto parsed = common::parse_json(std::string_view(text), ec);
      if (ec || !parsed.is_object()) {
        throw common::TypeError("tool call 'args' must be an object or a JSON text of one");
      }
      call.args = std::move(parsed.as_object());
    }
  } else if (!args->is_null()) {
    throw common::TypeError("tool call 'args' must be an object");
  }
  if (const auto* id = record.if_contains("id"); id && !id->is_null()) {
    if (!id->is_string()) throw common::TypeError("tool call 'id' must be a string or null");
    call.id = std::string(id->as_string());
  }
  if (const auto* data = record.if_contains("provider_data"); data && !data->is_null()) {
    if (!data->is_object()) throw common::TypeError("tool call 'provider_data' must be an object");
    call.provider_data = data->as_object();
  }
  if (const auto* error = record.if_contains("arguments_error"); error && !error->is_null()) {
    if (!error->is_string()) throw common::TypeError("tool call 'arguments_error' must be a string or null");
    call.arguments_error = std::string(error->as_string());
  }
  return call;
}

std::string text_of(const json::value& content) {
  if (content.is_string()) return std::string(content.as_string());
  if (!content.is_array()) return {};
  std::string out;
  for (const auto& part : content.as_array()) {
    if (part.is_string()) {
      out += part.as_string();
    } else if (part.is_object()) {
      const auto& obj = part.as_object();
      const auto* type = obj.if_contains("type");
      const auto* text = obj.if_contains("text");
      if (type && type->is_string() && type->as_string() == "text" && text && text->is_string()) {
        out += text->as_string();
      }
    }
  }
  return out;
}

std::string Message::text() const { return text_of(content); }

MessagePtr make_system_message(json::value content, std::optional<std::string> id) {
  auto m = std::make_shared<Message>();
  m->type = MessageType::system;
  m->content = std::move(content);
  m->id = std::move(id);
  return m;
}

MessagePtr make_human_message(json::value content, std::optional<std::string> id) {
  auto m = std::make_shared<Message>();
  m->type = MessageType::human;
  m->content = std::move(content);
  m->id = std::move(id);
  return m;
}

namespace {

std::shared_ptr<Message> build_ai(AIMessageFields&& fields, bool chunk) {
  auto m = std::make_shared<Message>();
  m->type = MessageType::ai;
  m->chunk = chunk;
  m->content = std::move(fields.content);
  m->tool_calls = std::move(fields.tool_calls);
  m->reasoning = std::move(fields.reasoning);
  m->usage_metadata = std::move(fields.usage_metadata);
  m->response_metadata = std::move(fields.response_metadata);
  m->id = std::move(fields.id);
  m->name = std::move(fields.name);
  m->additional_kwargs = std::move(fields.additional_kwargs);
  return m;
}

}  // namespace

MessagePtr make_ai_message(AIMessageFields fields) { return build_ai(std::move(fields), false); }

MessagePtr make_ai_message(json::value content) {
  AIMessageFields fields;
  fields.content = std::move(content);
  return build_ai(std::move(fields), false);
}

MessagePtr make_ai_chunk(AIMessageFields fields) { return build_ai(std::move(fields), true); }

MessagePtr make_tool_message(ToolMessageFields fields) {
  auto m = std::make_shared<Message>();
  m->type = MessageType::tool;
  m->content = std::move(fields.content);
  m->tool_call_id = std::move(fields.tool_call_id);
  m->response_metadata = std::move(fields.response_metadata);
  m->tool_calls_record = std::move(fields.tool_calls_record);
  m->artifact = std::move(fields.artifact);
  m->id = std::move(fields.id);
  m->name = std::move(fields.name);
  return m;
}

std::shared_ptr<Message> copy_message(const Message& message) { return std::make_shared<Message>(message); }

namespace {

json::value optional_text(const std::optional<std::string>& text) {
  if (text) return json::value(*text);
  return nullptr;
}

}  // namespace

json::object to_json(const Message& message) {
  json::object out;
  out["content"] = message.content;
  out["additional_kwargs"] = message.additional_kwargs;
  out["response_metadata"] = message.response_metadata;
  out["type"] = message.chunk ? std::string_view("AIMessageChunk") : to_string(message.type);
  out["name"] = optional_text(message.name);
  out["id"] = optional_text(message.id);
  if (message.is_ai()) {
    json::array calls;
    for (const auto& call : message.tool_calls) calls.push_back(call.to_json());
    out["tool_calls"] = std::move(calls);
    if (message.usage_metadata) {
      out["usage_metadata"] = *message.usage_metadata;
    } else {
      out["usage_metadata"] = nullptr;
    }
    if (!message.reasoning.empty()) {
      json::array blocks;
      for (const auto& block : message.reasoning) blocks.push_back(block);
      out["reasoning"] = std::move(blocks);
    }
  } else if (message.is_tool()) {
    out["tool_call_id"] = message.tool_call_id;
    out["artifact"] = message.artifact;
    if (message.tool_calls_record) out["tool_calls"] = *message.tool_calls_record;
  }
  return out;
}

namespace {

const json::value* field(const json::object& record, std::string_view key) { return record.if_contains(key); }

std::optional<std::string> read_optional_text(const json::object& record, std::string_view key) {
  const auto* v = field(record, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw common::ValidationError(std::string(key), "must be a string or null");
  return std::string(v->as_string());
}

json::object read_object(const json::object& record, std::string_view key) {
  const auto* v = field(record, key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) throw common::ValidationError(std::string(key), "must be an object");
  return v->as_object();
}

}  // namespace

MessagePtr message_from_json(const json::object& record) {
  const auto* type = field(record, "type");
  if (!type || !type->is_string()) throw common::ValidationError("type", "must be a message type text");
  auto m = std::make_shared<Message>();
  std::string_view type_text = type->as_string();
  if (type_text == "AIMessageChunk") {
    m->type = MessageType::ai;
    m->chunk = true;
  } else {
    try {
      m->type = message_type_from_string(type_text);
    } catch (const common::ValueError& e) {
      throw common::ValidationError("type", e.what());
    }
  }
  if (const auto* content = field(record, "content")) {
    if (!content->is_string() && !content->is_array()) {
      throw common::ValidationError("content", "must be a string or a list of content parts");
    }
    m->content = *content;
  }
  m->id = read_optional_text(record, "id");
  m->name = read_optional_text(record, "name");
  m->additional_kwargs = read_object(record, "additional_kwargs");
  m->response_metadata = read_object(record, "response_metadata");
  if (m->is_ai()) {
    if (const auto* calls = field(record, "tool_calls"); calls && !calls->is_null()) {
      if (!calls->is_array()) throw common::ValidationError("tool_calls", "must be a list");
      std::size_t index = 0;
      for (const auto& call : calls->as_array()) {
        std::string where = "tool_calls." + std::to_string(index++);
        if (!call.is_object()) throw common::ValidationError(where, "must be an object");
        try {
          m->tool_calls.push_back(ToolCall::from_json(call.as_object()));
        } catch (const common::Error& e) {
          throw common::ValidationError(where, e.what());
        }
      }
    }
    if (const auto* usage = field(record, "usage_metadata"); usage && !usage->is_null()) {
      if (!usage->is_object()) throw common::ValidationError("usage_metadata", "must be an object");
      m->usage_metadata = usage->as_object();
    }
    if (const auto* blocks = field(record, "reasoning"); blocks && !blocks->is_null()) {
      if (!blocks->is_array()) throw common::ValidationError("reasoning", "must be a list");
      for (const auto& block : blocks->as_array()) {
        if (!block.is_object()) throw common::ValidationError("reasoning", "must be a list of objects");
        m->reasoning.push_back(block.as_object());
      }
    }
  } else if (m->is_tool()) {
    const auto* id = field(record, "tool_call_id");
    if (!id || !id->is_string()) throw common::ValidationError("tool_call_id", "must be a string");
    m->tool_call_id = std::string(id->as_string());
    if (const auto* artifact = field(record, "artifact")) m->artifact = *artifact;
    if (const auto* rec = field(record, "tool_calls")) m->tool_calls_record = *rec;
  }
  return m;
}

}  // namespace tarn_agents::chat
