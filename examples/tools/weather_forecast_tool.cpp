#include "examples/tools/weather_forecast_tool.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/array.hpp>

#include <cctype>

namespace json = boost::json;

namespace tarn_agents::examples::weather_forecast_tool {
namespace {

// First letter upper case, the rest lower case.
std::string capitalized(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

}  // namespace

std::string get_weather_forecast(std::string_view day) {
  for (std::size_t i = 0; i < DAY_OF_WEEK.size(); ++i) {
    if (DAY_OF_WEEK[i] != day) continue;
    const DailyWeather& weather = DAILY_WEATHER[i];
    return "Weather forecast for " + capitalized(day) + ": " + capitalized(weather.condition) +
           " with temperatures between " + std::to_string(weather.temp_low) + "°C and " +
           std::to_string(weather.temp_high) + "°C";
  }
  throw common::KeyError("'" + std::string(day) + "'");
}

json::object get_weather_forecast_schema() {
  json::array days;
  for (std::string_view day : DAY_OF_WEEK) days.emplace_back(day);
  json::object day;
  day["enum"] = std::move(days);
  day["title"] = "Day";
  day["type"] = "string";
  json::object properties;
  properties["day"] = std::move(day);
  json::object schema;
  schema["properties"] = std::move(properties);
  schema["required"] = json::array{"day"};
  schema["title"] = "get_weather_forecastArguments";
  schema["type"] = "object";
  return schema;
}

}  // namespace tarn_agents::examples::weather_forecast_tool
