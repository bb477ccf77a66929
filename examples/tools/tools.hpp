#pragma once
// The example tools under their short names:
//   weather_tool_langchain()   the weather tool object for graph agents
//   weather_tool_adk           the plain weather operation (get_weather)
//   time_tool                  the class TimeTool
//   google_serper_tool         the class MockGoogleSerperTool
//   langgraph_streaming_tool   the class LangGraphStreamingTool
// The three class names are classes: callers construct the tools.

#include "examples/tools/adk_weather_tool.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "examples/tools/langgraph_streaming_tool.hpp"
#include "examples/tools/serper_tool.hpp"
#include "examples/tools/time_tool.hpp"

namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::tools {

inline const chat::ToolPtr& weather_tool_langchain() { return langchain_weather_tool::weather_tool(); }
inline constexpr auto& weather_tool_adk = adk_weather_tool::get_weather;
using time_tool = examples::time_tool::TimeTool;
using google_serper_tool = examples::serper_tool::MockGoogleSerperTool;
using langgraph_streaming_tool = examples::langgraph_streaming_tool::LangGraphStreamingTool;

}  // namespace tarn_agents::examples::tools
