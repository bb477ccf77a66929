#pragma once
// The plain example operations as ADK function tools: each carries the
// operation's name, its documentation as description and a JSON Schema of
// its parameters, as an ADK agent shows a plain function to its model.

#include "tarn_agents/platform/adk/function_tool.hpp"

namespace tarn_agents::examples::adk_function_tools {

// get_weather(location: string)
adk::FunctionPtr weather_tool_adk();
// sum_numbers(a: integer, b: integer) -> integer
adk::FunctionPtr sum_numbers_tool();
// add_numbers(a: integer, b: integer) -> string
adk::FunctionPtr add_numbers_tool();

}  // namespace tarn_agents::examples::adk_function_tools
