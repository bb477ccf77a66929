#pragma once
// The "event_type" of a record: a member, a text, or nothing. Only a member
// matches a member; a text has to be converted first (resolve()).

#include "tarn_agents/types/a2a_stream_event_type.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <variant>

namespace tarn_agents {

class EventTypeField {
 public:
  EventTypeField() = default;  // nothing
  EventTypeField(A2AStreamEventType member) : value_(member) {}  // NOLINT: a member stands for itself
  static EventTypeField text(std::string text) {
    EventTypeField f;
    f.value_ = std::move(text);
    return f;
  }

  bool is_none() const noexcept { return std::holds_alternative<std::monostate>(value_); }
  bool is_member() const noexcept { return std::holds_alternative<A2AStreamEventType>(value_); }
  bool is_text() const noexcept { return std::holds_alternative<std::string>(value_); }

  // The member when the field holds one; nothing for a text or for nothing.
  std::optional<A2AStreamEventType> member() const noexcept;
  const std::string* text_value() const noexcept { return std::get_if<std::string>(&value_); }

  // The member, or a text converted by its value (a common::ValueError for a
  // text that is no member's value); nothing when the field is empty.
  std::optional<A2AStreamEventType> resolve() const;

  // The text form: the member's value, the text itself, or null.
  boost::json::value to_json() const;
  // A string becomes a text (not a member); null becomes nothing; any other
  // value becomes its JSON text.
  static EventTypeField from_json(const boost::json::value& value);

  friend bool operator==(const EventTypeField& field, A2AStreamEventType member) noexcept {
    return field.member() == member;
  }
  friend bool operator==(const EventTypeField&, const EventTypeField&) = default;

 private:
  std::variant<std::monostate, A2AStreamEventType, std::string> value_;
};

}  // namespace tarn_agents
