#include "examples/tools/adk_weather_tool.hpp"

#include "examples/tools/py_text.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include <exception>
#include <string>

namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::examples::adk_weather_tool {

namespace json = boost::json;

namespace {

json::object weather(std::string_view temperature, std::string_view conditions, std::string_view humidity) {
  return json::object{{"temperature", temperature}, {"conditions", conditions}, {"humidity", humidity}};
}

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.tools.adk_weather_tool");
  return instance;
}

std::string city_name_of(const json::value& location) {
  if (!location.is_string()) {
    throw common::TypeError("location must be text, got " + common::py_type_name(location));
  }
  std::string_view text = location.get_string();
  return py_title(py_strip(text.substr(0, text.find(','))));
}

}  // namespace

const json::object WEATHER_DATA{
    {"Jakarta", weather("32°C", "Partly cloudy with high humidity", "78%")},
    {"Singapore", weather("30°C", "Scattered thunderstorms", "85%")},
    {"Tokyo", weather("25°C", "Clear skies", "65%")},
    {"London", weather("18°C", "Light rain", "82%")},
    {"New York", weather("22°C", "Sunny", "60%")},
    {"Sydney", weather("24°C", "Clear", "70%")},
};

json::object get_weather(const json::value& location) {
  try {
    auto city_name = city_name_of(location);
    if (const auto* found = WEATHER_DATA.if_contains(city_name)) {
      logger().info("Found weather for " + city_name + ": " + common::py_str(*found));
      return json::object{{"location", city_name}, {"weather", *found}};
    }
    auto message = "Weather data not available for " + common::py_str(location);
    logger().warning(message);
    return json::object{{"location", city_name},
                        {"weather", weather("Unknown", "No data available", "Unknown")},
                        {"message", message}};
  } catch (const std::exception& e) {
    auto error = "Error getting weather for " + common::py_str(location) + ": " + e.what();
    logger().error(error);
    return json::object{{"location", location},
                        {"error", error},
                        {"weather", weather("Error", "Error retrieving data", "Error")}};
  }
}

}  // namespace tarn_agents::examples::adk_weather_tool
