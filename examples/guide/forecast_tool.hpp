#pragma once
// The typed tool of docs/guide.md: a weather forecast whose arguments are a
// described struct. Shared by the guide's programs.

#include <tarn_agents/tarn_agents.hpp>

#include <optional>
#include <string>
#include <vector>

namespace guide {

using namespace tarn_agents;

enum class Unit { celsius, fahrenheit };
BOOST_DESCRIBE_ENUM(Unit, celsius, fahrenheit)

struct ForecastArgs {
  std::string city;
  std::vector<std::string> days;
  std::optional<Unit> unit;  // may be left out
  static constexpr chat::FieldDescription field_descriptions[] = {
      {"city", "The city, as its people write it."},
      {"days", "Weekdays in lower case, such as \"monday\"."},
      {"unit", "The temperature unit; celsius when left out."}};
};
BOOST_DESCRIBE_STRUCT(ForecastArgs, (), (city, days, unit))

inline std::string forecast(ForecastArgs args) {
  const bool fahrenheit = args.unit == Unit::fahrenheit;
  std::string text = args.city + ":";
  for (const std::string& day : args.days)
    text += " " + day + " " + (fahrenheit ? "90°F" : "32°C") + ", rain in the afternoon;";
  return text;
}

inline std::shared_ptr<chat::StructuredTool> forecast_tool() {
  return chat::StructuredTool::from_function("forecast", "The weather forecast of a city, day by day.", forecast);
}

}  // namespace guide
