#include "tarn_agents/platform/tarn_inference/message.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::tarn_inference {

std::string_view to_string(MessageRole role) noexcept {
  switch (role) {
    case MessageRole::SYSTEM: return "system";
    case MessageRole::USER: return "user";
    case MessageRole::ASSISTANT: return "assistant";
  }
  return "user";
}

namespace {

Message with_content(MessageRole role, boost::json::value content) {
  if (!content.is_string() && !content.is_array()) {
    throw common::TypeError(std::string("Content of a ") + std::string(to_string(role)) +
                            " message must be a text or a list of content parts");
  }
  Message m;
  m.role = role;
  m.contents.emplace_back(std::move(content));
  return m;
}

}  // namespace

Message Message::system(boost::json::value content) { return with_content(MessageRole::SYSTEM, std::move(content)); }

Message Message::user(boost::json::value content) { return with_content(MessageRole::USER, std::move(content)); }

Message Message::user(std::vector<ToolResult> results) {
  Message m;
  m.role = MessageRole::USER;
  for (auto& r : results) m.contents.emplace_back(std::move(r));
  return m;
}

Message Message::assistant(boost::json::value content) {
  return with_content(MessageRole::ASSISTANT, std::move(content));
}

Message Message::assistant(std::vector<ToolCall> calls, std::vector<ProviderData> reasoning) {
  Message m;
  m.role = MessageRole::ASSISTANT;
  m.reasoning = std::move(reasoning);
  for (auto& c : calls) m.contents.emplace_back(std::move(c));
  return m;
}

}  // namespace tarn_agents::tarn_inference
