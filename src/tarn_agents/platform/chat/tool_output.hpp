#pragma once
// What a tool run produces: a text, a state-update command, or any other
// JSON value (a map, a number, a list, null).

#include "tarn_agents/platform/chat/command.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <variant>

namespace tarn_agents::chat {

class ToolOutput {
 public:
  ToolOutput() = default;
  ToolOutput(boost::json::value value) : value_(std::move(value)) {}
  ToolOutput(std::string text) : value_(boost::json::value(std::move(text))) {}
  ToolOutput(const char* text) : value_(boost::json::value(text)) {}
  ToolOutput(Command command) : value_(std::move(command)) {}

  bool is_command() const { return std::holds_alternative<Command>(value_); }
  bool is_text() const { return !is_command() && json().is_string(); }
  bool is_object() const { return !is_command() && json().is_object(); }
  bool is_null() const { return !is_command() && json().is_null(); }

  // The JSON value; TypeError for a command.
  const boost::json::value& json() const;
  // The command; TypeError for any other output.
  const Command& command() const;

 private:
  std::variant<boost::json::value, Command> value_;
};

}  // namespace tarn_agents::chat
