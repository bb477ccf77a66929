#pragma once
// The weekday weather forecast that the example MCP servers publish as their
// one tool: a plain function answering one sentence from a fixed table.
//
//   get_weather_forecast("monday")
//   // "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C"

#include <boost/json/object.hpp>

#include <array>
#include <string>
#include <string_view>

namespace tarn_agents::examples::weather_forecast_tool {

struct DailyWeather {
  std::string_view condition;
  int temp_low;
  int temp_high;
};

// The seven day names, in week order: the values `day` may take.
inline constexpr std::array<std::string_view, 7> DAY_OF_WEEK = {"monday", "tuesday",  "wednesday", "thursday",
                                                                 "friday", "saturday", "sunday"};
// The forecast of each day of DAY_OF_WEEK, in the same order.
inline constexpr std::array<DailyWeather, 7> DAILY_WEATHER = {{{"sunny", 28, 32},
                                                               {"partly cloudy", 25, 28},
                                                               {"cloudy", 22, 25},
                                                               {"light rain", 20, 23},
                                                               {"windy", 19, 24},
                                                               {"sunny", 27, 31},
                                                               {"partly cloudy", 24, 27}}};

inline constexpr std::string_view GET_WEATHER_FORECAST_NAME = "get_weather_forecast";
// The function's documentation text, which the servers publish as the tool's
// description.
inline constexpr std::string_view GET_WEATHER_FORECAST_DOC =
    "Get the weather forecast for a specific day of the week.\n"
    "\n"
    "    Args:\n"
    "        day: The day of the week (monday, tuesday, wednesday, etc.)\n"
    "\n"
    "    Returns:\n"
    "        str: A weather forecast message including conditions and temperature.\n"
    "    ";

// "Weather forecast for {Day}: {Condition} with temperatures between
// {low}°C and {high}°C". `day` is looked up as given (no case change, no
// trimming); a value that is not one of the seven names raises
// common::KeyError naming it.
std::string get_weather_forecast(std::string_view day);

// The argument schema: one required text `day`, one of DAY_OF_WEEK.
boost::json::object get_weather_forecast_schema();

}  // namespace tarn_agents::examples::weather_forecast_tool
