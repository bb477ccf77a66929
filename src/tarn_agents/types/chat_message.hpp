#pragma once
// ChatMessage: one turn of a conversation, a role and its text.

#include <boost/json/object.hpp>

#include <string>

namespace tarn_agents {

struct ChatMessage {
  std::string role;
  std::string content;

  // Both fields are required texts; a missing or non-text field is a
  // common::ValidationError naming it. Other keys are dropped.
  static ChatMessage from_json(const boost::json::object& record);
  boost::json::object to_json() const;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace tarn_agents
