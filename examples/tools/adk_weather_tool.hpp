#pragma once
// The weather look-up as a plain operation, for agents that turn functions
// into tools by their name, documentation text and parameters. Answers from
// a fixed table of six cities.
//
//   auto answer = adk_weather_tool::get_weather("new york, USA");
//   // {"location": "New York", "weather": {"temperature": "22°C", ...}}

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string_view>

namespace tarn_agents::examples::adk_weather_tool {

// City name to {"temperature", "conditions", "humidity"}.
extern const boost::json::object WEATHER_DATA;

inline constexpr std::string_view GET_WEATHER_NAME = "get_weather";
inline constexpr std::string_view GET_WEATHER_DOC =
    "Gets detailed weather information for a specified location.\n"
    "\n"
    "Args:\n"
    "    location: The name of the city to get weather for.\n"
    "\n"
    "Returns:\n"
    "    A dictionary containing:\n"
    "        - location: The requested location name\n"
    "        - weather: A dictionary with temperature, conditions, and humidity";

// The city is `location` up to its first comma, trimmed and title-cased.
// Found: {"location", "weather"}; not found: the no-data weather record and a
// "message"; a failure (such as a `location` that is not text):
// {"location" as passed, "error", "weather": the error record}. Never throws.
boost::json::object get_weather(const boost::json::value& location);

// The same operation under its second name.
inline constexpr auto& weather_tool = get_weather;

}  // namespace tarn_agents::examples::adk_weather_tool
