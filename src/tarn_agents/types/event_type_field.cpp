#include "tarn_agents/types/event_type_field.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

std::optional<A2AStreamEventType> EventTypeField::member() const noexcept {
  if (auto* m = std::get_if<A2AStreamEventType>(&value_)) return *m;
  return std::nullopt;
}

std::optional<A2AStreamEventType> EventTypeField::resolve() const {
  if (auto* m = std::get_if<A2AStreamEventType>(&value_)) return *m;
  if (auto* t = std::get_if<std::string>(&value_)) return a2a_stream_event_type_from_value(*t);
  return std::nullopt;
}

boost::json::value EventTypeField::to_json() const {
  if (auto* m = std::get_if<A2AStreamEventType>(&value_)) return boost::json::value(value_of(*m));
  if (auto* t = std::get_if<std::string>(&value_)) return boost::json::value(*t);
  return nullptr;
}

EventTypeField EventTypeField::from_json(const boost::json::value& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return text(std::string(value.get_string()));
  return text(common::json_text(value));
}

}  // namespace tarn_agents
