#pragma once
// The weather look-up as a tool for graph agents, answering from a fixed
// table of five cities.

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::langchain_weather_tool {

// The argument schema: one required text field `city`.
const boost::json::object& WeatherToolInputSchema();

// The shared tool "weather_tool". The city is `city` trimmed and
// title-cased (commas are not special); the answer is the city's weather
// text, or "Weather data not available for {city}" with `city` as given.
const chat::ToolPtr& weather_tool();

}  // namespace tarn_agents::examples::langchain_weather_tool
