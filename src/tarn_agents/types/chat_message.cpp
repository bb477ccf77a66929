#include "tarn_agents/types/chat_message.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {
namespace {

std::string required_text(const boost::json::object& record, const char* key) {
  auto* v = record.if_contains(key);
  if (!v) throw common::ValidationError(key, "Field required");
  if (!v->is_string()) throw common::ValidationError(key, "Input should be a valid string");
  return std::string(v->get_string());
}

}  // namespace

ChatMessage ChatMessage::from_json(const boost::json::object& record) {
  return ChatMessage{required_text(record, "role"), required_text(record, "content")};
}

boost::json::object ChatMessage::to_json() const {
  return boost::json::object{{"role", role}, {"content", content}};
}

}  // namespace tarn_agents
