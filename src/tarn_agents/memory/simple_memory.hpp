#pragma once
// SimpleMemory: chat messages kept in one in-process list, in the order they
// were added. Offers none of the adapter operations, and no backend name
// builds it: applications that want a plain message list construct it.

#include "tarn_agents/memory/base.hpp"

#include <string>
#include <vector>

namespace tarn_agents {

class SimpleMemory : public BaseMemory {
 public:
  SimpleMemory() = default;

  std::vector<ChatMessage> get_messages() override { return messages; }
  void add_message(const ChatMessage& message) override { messages.push_back(message); }
  void add_message(std::string role, std::string content) {
    messages.push_back(ChatMessage{std::move(role), std::move(content)});
  }
  void clear() override { messages = {}; }

  std::vector<ChatMessage> messages;
};

}  // namespace tarn_agents
