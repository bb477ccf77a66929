#pragma once
// The skill the weather servers publish.

#include "tarn_agents/a2a/server/agent_card_builder.hpp"

namespace tarn_agents::examples {

inline SkillSpec weather_skill() {
  return {"weather",
          "Weather Lookup",
          "Provides current weather information for cities.",
          {"What's the weather in Tokyo?", "Get weather for London"},
          {"weather"}};
}

// The name and description of the LangChain weather server's card, which
// the currency server publishes as well.
inline constexpr const char* LANGCHAIN_WEATHER_AGENT_NAME = "Weather Agent LangChain";
inline constexpr const char* WEATHER_AGENT_DESCRIPTION = "A weather agent that provides weather information for cities";

// The instruction of the weather servers that build their agent in one call.
inline constexpr const char* WEATHER_INSTRUCTION =
    "You are a weather agent that provides weather information for cities.\n"
    "        Always use the weather_tool for looking up weather data. Format your responses clearly and "
    "professionally.";

}  // namespace tarn_agents::examples
