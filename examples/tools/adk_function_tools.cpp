#include "examples/tools/adk_function_tools.hpp"

#include "examples/tools/adk_arithmetic_tools.hpp"
#include "examples/tools/adk_weather_tool.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <cmath>

namespace json = boost::json;

namespace tarn_agents::examples::adk_function_tools {
namespace {

json::object integer_pair_schema() {
  return json::object{{"type", "object"},
                      {"properties", json::object{{"a", json::object{{"type", "integer"}, {"description", "The first number."}}},
                                                  {"b", json::object{{"type", "integer"}, {"description", "The second number."}}}}},
                      {"required", json::array{"a", "b"}}};
}

// An integer argument; models sometimes send 5.0 for 5.
std::int64_t integer_arg(const json::object& args, const char* name) {
  const auto* value = args.if_contains(name);
  if (value && value->is_int64()) return value->as_int64();
  if (value && value->is_uint64() && value->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value->as_uint64());
  if (value && value->is_double() && std::trunc(value->as_double()) == value->as_double() &&
      std::abs(value->as_double()) < 9.2e18)
    return static_cast<std::int64_t>(value->as_double());
  throw common::ValueError(std::string("argument '") + name + "' must be an integer");
}

aio::awaitable<json::value> weather(json::object args) {
  const auto* location = args.if_contains("location");
  co_return json::value(adk_weather_tool::get_weather(location ? *location : json::value(nullptr)));
}

aio::awaitable<json::value> sum(json::object args) {
  co_return json::value(adk_arithmetic_tools::sum_numbers(integer_arg(args, "a"), integer_arg(args, "b")));
}

aio::awaitable<json::value> add(json::object args) {
  std::string text;
  try {
    text = adk_arithmetic_tools::add_numbers(integer_arg(args, "a"), integer_arg(args, "b"));
  } catch (const std::exception& e) {
    text = std::string("Error: Could not add numbers. Reason: ") + e.what();
  }
  co_return json::value(text);
}

}  // namespace

adk::FunctionPtr weather_tool_adk() {
  return adk::Function::make(
      std::string(adk_weather_tool::GET_WEATHER_NAME), std::string(adk_weather_tool::GET_WEATHER_DOC),
      json::object{{"type", "object"},
                   {"properties", json::object{{"location", json::object{{"type", "string"},
                                                                         {"description", "The name of the city to get weather for."}}}}},
                   {"required", json::array{"location"}}},
      weather);
}

adk::FunctionPtr sum_numbers_tool() {
  return adk::Function::make("sum_numbers", std::string(adk_arithmetic_tools::SUM_NUMBERS_DOC), integer_pair_schema(), sum);
}

adk::FunctionPtr add_numbers_tool() {
  return adk::Function::make("add_numbers", std::string(adk_arithmetic_tools::ADD_NUMBERS_DOC), integer_pair_schema(), add);
}

}  // namespace tarn_agents::examples::adk_function_tools
