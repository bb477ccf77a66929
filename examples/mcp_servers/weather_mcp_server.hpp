#pragma once
// The "Weather_Forecast" MCP server: one tool, the weekday forecast, under
// the name the function has ("get_weather_forecast") or a name given (the
// SSE server publishes "get weather forecast"). Built without serving; the
// programs in programs/ serve it over one transport each.

#include "tarn_agents/platform/mcp/server.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tarn_agents::examples::mcp_servers {

inline constexpr std::string_view SERVER_NAME = "Weather_Forecast";
inline constexpr std::string_view SSE_TOOL_NAME = "get weather forecast";
inline constexpr const char* DEFAULT_HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8000;
inline constexpr const char* STREAMABLE_HTTP_PATH = "/mcp/";
inline constexpr const char* SSE_PATH = "/sse";
inline constexpr const char* SSE_MESSAGE_PATH = "/messages/";

// The server with the forecast tool published as `tool_name`.
std::shared_ptr<mcp::Server> make_weather_server(std::string tool_name = "get_weather_forecast");

// The streamable-HTTP server's routes ("/mcp/") on `http`.
void mount_weather_http(net::Server& http);
// The SSE server's routes ("/sse", "/messages/") on `http`.
void mount_weather_sse(net::Server& http);

}  // namespace tarn_agents::examples::mcp_servers
