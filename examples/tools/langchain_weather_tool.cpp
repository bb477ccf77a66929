#include "examples/tools/langchain_weather_tool.hpp"

#include "examples/tools/py_text.hpp"

#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include <boost/json/parse.hpp>

#include <string>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::examples::langchain_weather_tool {

namespace json = boost::json;

namespace {

constexpr const char* DESCRIPTION =
    "Gets the weather for a specified city.\n"
    "\n"
    "Args:\n"
    "    city: The name of the city to get weather for.\n"
    "\n"
    "Returns:\n"
    "    A string describing the weather conditions.";

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.tools.langchain_weather_tool");
  return instance;
}

aio::awaitable<chat::ToolOutput> look_up(json::object args, const chat::RunConfig&) {
  // Built per call, as the tool's answer table.
  const json::object weather_data{
      {"Jakarta", "32°C, Partly cloudy with high humidity"},
      {"Singapore", "30°C, Scattered thunderstorms"},
      {"Tokyo", "25°C, Clear skies"},
      {"London", "18°C, Light rain"},
      {"New York", "22°C, Sunny"},
  };
  std::string city(args.at("city").as_string());
  auto city_name = py_title(py_strip(city));
  if (const auto* found = weather_data.if_contains(city_name)) {
    std::string weather(found->get_string());
    logger().info("Found weather for " + city_name + ": " + weather);
    co_return weather;
  }
  auto message = "Weather data not available for " + city;
  logger().warning(message);
  co_return message;
}

}  // namespace

const json::object& WeatherToolInputSchema() {
  static const json::object schema =
      json::parse(R"({"description": "Schema for weather tool input.",
                      "properties": {"city": {"title": "City", "type": "string"}},
                      "required": ["city"], "title": "WeatherToolInputSchema", "type": "object"})")
          .as_object();
  return schema;
}

const chat::ToolPtr& weather_tool() {
  static const chat::ToolPtr tool =
      chat::StructuredTool::from_function("weather_tool", DESCRIPTION, WeatherToolInputSchema(), look_up);
  return tool;
}

}  // namespace tarn_agents::examples::langchain_weather_tool
