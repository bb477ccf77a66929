#pragma once
// BaseMemory: the contract of every memory. Its message operations (read,
// add, clear chat messages) belong to every memory class; the three adapter
// operations (search, format_hits, save_interaction) are offered by the
// memories that back a graph agent's conversation memory. An agent asks
// `offers(name)` with a MemoryMethod name before each call.

#include "tarn_agents/memory/constants.hpp"
#include "tarn_agents/types/chat_message.hpp"

#include <boost/json/array.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents {

// The memory variables of a memory: "chat_history", the stored messages.
using MemoryVariables = std::map<std::string, std::vector<ChatMessage>>;

class BaseMemory {
 public:
  BaseMemory() = default;
  virtual ~BaseMemory() = default;
  BaseMemory(const BaseMemory&) = delete;
  BaseMemory& operator=(const BaseMemory&) = delete;

  // Fails fast, before any instance exists, when the environment lacks what
  // the memory's backend needs; a class that needs something declares its
  // own static validate_env. The base needs nothing.
  static void validate_env() {}

  // Message operations.
  virtual std::vector<ChatMessage> get_messages() = 0;
  virtual void add_message(const ChatMessage& message) = 0;
  // add_message for each message in order; stops at the first failure.
  void add_messages(const std::vector<ChatMessage>& messages) {
    for (const auto& message : messages) add_message(message);
  }
  virtual void clear() = 0;
  MemoryVariables get_memory_variables() { return {{"chat_history", get_messages()}}; }

  // Whether the memory offers the adapter operation named `method`
  // (a MemoryMethod name). None by default.
  virtual bool offers(std::string_view method) const {
    (void)method;
    return false;
  }

  // Adapter operations. Blocking calls. The base bodies raise
  // NotImplementedError: they are reached only when a class claims an
  // operation it does not provide.

  // Memory hits (records laid out by the adapter) relevant to `query` in the
  // scope of `user_id`, at most `limit` (the adapter's own limit when none).
  virtual boost::json::array search(const std::string& query, const std::string& user_id,
                                    std::optional<int> limit = std::nullopt);
  // The hits rendered as a text block put in front of a query.
  virtual std::string format_hits(const boost::json::array& hits, int max_items = MemoryDefaults::MAX_ITEMS);
  // Stores one user/assistant exchange in the scope of `user_id`.
  virtual void save_interaction(const std::string& user_text, const std::string& ai_text,
                                const std::string& user_id);
};

}  // namespace tarn_agents
