#include <gtest/gtest.h>

#include "examples/tools/weather_forecast_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace forecast = tarn_agents::examples::weather_forecast_tool;
namespace common = tarn_agents::common;

namespace {

TEST(WeatherForecast, AnswersEveryDayOfTheTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"monday", "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C"},
      {"tuesday", "Weather forecast for Tuesday: Partly cloudy with temperatures between 25°C and 28°C"},
      {"wednesday", "Weather forecast for Wednesday: Cloudy with temperatures between 22°C and 25°C"},
      {"thursday", "Weather forecast for Thursday: Light rain with temperatures between 20°C and 23°C"},
      {"friday", "Weather forecast for Friday: Windy with temperatures between 19°C and 24°C"},
      {"saturday", "Weather forecast for Saturday: Sunny with temperatures between 27°C and 31°C"},
      {"sunday", "Weather forecast for Sunday: Partly cloudy with temperatures between 24°C and 27°C"},
  };
  for (const auto& [day, answer] : cases) EXPECT_EQ(forecast::get_weather_forecast(day), answer);
}

TEST(WeatherForecast, OtherValuesAreKeyErrorsNamingThem) {
  for (const char* day : {"Monday", "mon", " monday", ""}) {
    try {
      forecast::get_weather_forecast(day);
      ADD_FAILURE() << day;
    } catch (const common::KeyError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(day) + "'");
    }
  }
}

}  // namespace
