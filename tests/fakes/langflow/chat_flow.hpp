#pragma once
// The flow the local Langflow server runs: a small chat bot that keeps each
// session's conversation, so a session id visibly keeps a conversation.
//
//   "My name is Alice"    -> "Nice to meet you, Alice!"  (remembered)
//   "What's my name?"     -> "Your name is Alice." / "I don't know your name yet."
//   "Hello ..."           -> "Hello! How can I help you today?"
//   a text asking for a story -> a two-sentence story about what it names
//   anything else         -> "You said: {text}"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake_langflow {

struct ChatTurn {
  std::string sender;  // "User" or "Machine"
  std::string text;
};

class ChatFlow {
 public:
  // Answers `input` within the session and records both turns.
  std::string answer(const std::string& flow_id, const std::string& session_id, const std::string& input);
  // The turns of one session of one flow, in order.
  std::vector<ChatTurn> history(const std::string& flow_id, const std::string& session_id) const;

 private:
  using SessionKey = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<SessionKey, std::vector<ChatTurn>> sessions_;
};

}  // namespace fake_langflow
