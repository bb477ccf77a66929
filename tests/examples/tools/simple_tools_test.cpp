#include "examples/tools/adk_arithmetic_tools.hpp"
#include "examples/tools/adk_weather_tool.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "examples/tools/langchain_weather_tool.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace {

namespace json = boost::json;
using namespace tarn_agents::examples;

std::string invoke_text(const chat::ToolPtr& tool, json::object args) {
  auto output = aio::run_blocking([&] { return tool->ainvoke(args); });
  return std::string(output.json().as_string());
}

TEST(AdkArithmetic, AddNumbersGivesTheExactSumAsText) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(adk_arithmetic_tools::add_numbers(5, 3), "8");
  EXPECT_EQ(adk_arithmetic_tools::add_numbers(-2, 2), "0");
  EXPECT_EQ(adk_arithmetic_tools::add_numbers(-7, 2), "-5");
  EXPECT_EQ(adk_arithmetic_tools::add_numbers(max, max), "18446744073709551614");
  EXPECT_EQ(adk_arithmetic_tools::add_numbers(min, min), "-18446744073709551616");
}

TEST(AdkArithmetic, SumNumbersPrintsTheCallAndRefusesAnOverflow) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(adk_arithmetic_tools::sum_numbers(5, 3), 8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tool executed: sum_numbers(5, 3)\n");
  testing::internal::CaptureStdout();
  EXPECT_THROW(adk_arithmetic_tools::sum_numbers(std::numeric_limits<std::int64_t>::max(), 1), common::ValueError);
  testing::internal::GetCapturedStdout();
}

TEST(LangchainArithmetic, AddsAnyTwoJsonIntegersOrAnswersTheErrorText) {
  const auto& tool = langchain_arithmetic_tools::add_numbers();
  EXPECT_EQ(tool->name, "add_numbers");
  EXPECT_EQ(invoke_text(tool, {{"a", 5}, {"b", 3}}), "8");
  EXPECT_EQ(invoke_text(tool, {{"a", std::numeric_limits<std::uint64_t>::max()}, {"b", 1}}), "18446744073709551616");
  // The argument check refuses what is no integer; a whole number past the
  // tool's range is an integer to JSON Schema, and the tool body answers it
  // with its error text, as it answers anything else that reaches it.
  EXPECT_THROW(invoke_text(tool, {{"a", 1.5}, {"b", 1}}), common::ValidationError);
  EXPECT_EQ(invoke_text(tool, {{"a", 1e30}, {"b", 1}}), "Error: Could not add numbers. Reason: integer out of range: 1e+30");
  auto direct = aio::run_blocking([&] { return tool->arun({{"a", 1e30}, {"b", 1}}, {}); });
  EXPECT_EQ(direct.json(), json::value("Error: Could not add numbers. Reason: integer out of range: 1e+30"));
}

struct GetWeatherCase {
  json::value location;
  std::string city;
  const char* expected_temperature;
  bool has_message;
};

TEST(AdkWeather, LooksUpTheCityBeforeTheFirstCommaTrimmedAndTitleCased) {
  const GetWeatherCase cases[] = {
      {"jakarta", "Jakarta", "32°C", false},
      {"new york, USA", "New York", "22°C", false},
      {"NEW YORK", "New York", "22°C", false},
      {"  Sydney ", "Sydney", "24°C", false},
      {"paris, france", "Paris", "Unknown", true},
      {"", "", "Unknown", true},
      {"new-york", "New-York", "Unknown", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.location));
    auto answer = adk_weather_tool::get_weather(c.location);
    EXPECT_EQ(answer.at("location"), json::value(c.city));
    EXPECT_EQ(answer.at("weather").at("temperature"), json::value(c.expected_temperature));
    EXPECT_EQ(answer.contains("message"), c.has_message);
    if (c.has_message) {
      EXPECT_EQ(answer.at("message"), json::value("Weather data not available for " +
                                                  std::string(c.location.as_string())));
      EXPECT_EQ(answer.at("weather"), (json::object{{"temperature", "Unknown"},
                                                    {"conditions", "No data available"},
                                                    {"humidity", "Unknown"}}));
    } else {
      EXPECT_EQ(answer.at("weather"), adk_weather_tool::WEATHER_DATA.at(c.city));
    }
  }
}

TEST(AdkWeather, ALocationThatIsNotTextGivesTheErrorRecordUnderBothNames) {
  auto answer = adk_weather_tool::weather_tool(json::value(5));
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer.begin()->key(), "location");
  EXPECT_EQ(answer.at("location"), json::value(5));
  EXPECT_EQ(answer.at("error"), json::value("Error getting weather for 5: location must be text, got int"));
  EXPECT_EQ(answer.at("weather"),
            (json::object{{"temperature", "Error"}, {"conditions", "Error retrieving data"}, {"humidity", "Error"}}));
}

TEST(LangchainWeather, AnswersFromItsFiveCitiesWithoutSplittingAtCommas) {
  const auto& tool = langchain_weather_tool::weather_tool();
  EXPECT_EQ(tool->name, "weather_tool");
  const std::pair<const char*, std::string> cases[] = {
      {"  tokyo  ", "25°C, Clear skies"},
      {"jakarta", "32°C, Partly cloudy with high humidity"},
      {"Sydney", "Weather data not available for Sydney"},
      {"New York, USA", "Weather data not available for New York, USA"},
      {"new-york", "Weather data not available for new-york"},
  };
  for (const auto& [city, expected] : cases) {
    EXPECT_EQ(invoke_text(tool, {{"city", city}}), expected) << city;
  }
  EXPECT_THROW(invoke_text(tool, {}), common::ValidationError);
}

}  // namespace
