#include "tarn_agents/platform/tarn_core/event.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <array>
#include <utility>

namespace tarn_agents::tarn_core {
namespace {

constexpr std::array<std::pair<EventType, std::string_view>, 3> kTypes{{
    {EventType::RESPONSE, "response"},
    {EventType::STATUS, "status"},
    {EventType::DATA, "data"},
}};

constexpr std::array<std::pair<EventLevel, std::string_view>, 5> kLevels{{
    {EventLevel::DEBUG, "DEBUG"},
    {EventLevel::INFO, "INFO"},
    {EventLevel::WARNING, "WARNING"},
    {EventLevel::ERROR, "ERROR"},
    {EventLevel::CRITICAL, "CRITICAL"},
}};

}  // namespace

std::string_view to_string(EventType type) noexcept {
  for (auto& [member, text] : kTypes) {
    if (member == type) return text;
  }
  return "";
}

std::string_view to_string(EventLevel level) noexcept {
  for (auto& [member, text] : kLevels) {
    if (member == level) return text;
  }
  return "";
}

EventType event_type_from_string(std::string_view text) {
  for (auto& [member, value] : kTypes) {
    if (value == text) return member;
  }
  throw common::ValueError("'" + std::string(text) + "' is not a valid EventType");
}

EventLevel event_level_from_string(std::string_view text) {
  for (auto& [member, value] : kLevels) {
    if (value == text) return member;
  }
  throw common::ValueError("'" + std::string(text) + "' is not a valid EventLevel");
}

boost::json::object Event::to_json() const {
  return boost::json::object{
      {"type", to_string(type)},
      {"level", to_string(level)},
      {"value", value},
  };
}

std::string Event::to_json_text() const { return common::json_text(to_json()); }

}  // namespace tarn_agents::tarn_core
