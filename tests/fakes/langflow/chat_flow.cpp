#include "fakes/langflow/chat_flow.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

namespace fake_langflow {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The last name the user gave in this session, or empty.
std::string remembered_name(const std::vector<ChatTurn>& turns) {
  static const std::regex name_pattern(R"(my name is ([A-Za-z][A-Za-z'-]*))", std::regex::icase);
  std::string name;
  for (const auto& turn : turns) {
    std::smatch match;
    if (turn.sender == "User" && std::regex_search(turn.text, match, name_pattern)) name = match[1];
  }
  return name;
}

std::string reply_to(const std::string& input, const std::vector<ChatTurn>& earlier) {
  const std::string text = lower(input);
  std::vector<ChatTurn> with_input = earlier;
  with_input.push_back({"User", input});
  if (contains(text, "my name is")) return "Nice to meet you, " + remembered_name(with_input) + "!";
  if (contains(text, "what's my name") || contains(text, "what is my name")) {
    const std::string name = remembered_name(earlier);
    return name.empty() ? "I don't know your name yet." : "Your name is " + name + ".";
  }
  if (contains(text, "story")) {
    return "Once upon a time, a small robot picked up a brush for the first time. Every smudge on the canvas "
           "taught it a new colour, and by spring its paintings filled the whole workshop.";
  }
  if (text.rfind("hello", 0) == 0 || text.rfind("hi ", 0) == 0) return "Hello! How can I help you today?";
  return "You said: " + input;
}

}  // namespace

std::string ChatFlow::answer(const std::string& flow_id, const std::string& session_id, const std::string& input) {
  std::lock_guard lock(mutex_);
  auto& turns = sessions_[{flow_id, session_id}];
  std::string reply = reply_to(input, turns);
  turns.push_back({"User", input});
  turns.push_back({"Machine", reply});
  return reply;
}

std::vector<ChatTurn> ChatFlow::history(const std::string& flow_id, const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find({flow_id, session_id});
  return found == sessions_.end() ? std::vector<ChatTurn>{} : found->second;
}

}  // namespace fake_langflow
