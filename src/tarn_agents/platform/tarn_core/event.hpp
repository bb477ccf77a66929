#pragma once
// Events sent through an EventEmitter: a value with its type and level.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace tarn_agents::tarn_core {

// What an event carries: a piece of the response, a status step, or data.
enum class EventType { RESPONSE, STATUS, DATA };

enum class EventLevel { DEBUG, INFO, WARNING, ERROR, CRITICAL };

std::string_view to_string(EventType type) noexcept;
std::string_view to_string(EventLevel level) noexcept;
// ValueError for a text that names no member.
EventType event_type_from_string(std::string_view text);
EventLevel event_level_from_string(std::string_view text);

struct Event {
  boost::json::value value;
  EventType type = EventType::RESPONSE;
  EventLevel level = EventLevel::INFO;

  // {"type": ..., "level": ..., "value": ...}
  boost::json::object to_json() const;
  // The JSON text of to_json(), as stream handlers deliver it.
  std::string to_json_text() const;
};

}  // namespace tarn_agents::tarn_core
