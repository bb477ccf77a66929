#pragma once
// Configuration for MCP servers: three MCP server configurations, one per
// transport, each naming the example weather-forecast server "weather_tools"
// (so an agent takes only one of them). Built once and shared: a program
// that wants a variant copies one and changes the copy.
//
//   agent.add_mcp_server(mcp_configs::mcp_config_stdio());

#include <boost/json/object.hpp>

namespace tarn_agents::examples::mcp_configs {

// {"weather_tools": {"url": "http://127.0.0.1:8000/sse", "transport": "sse"}}
const boost::json::object& mcp_config_sse();
// {"weather_tools": {"command": <the built mcp_server_stdio program>,
//  "args": [], "transport": "stdio"}}: the program is started by its path, so
// the configuration works from any working directory.
const boost::json::object& mcp_config_stdio();
// {"weather_tools": {"url": "http://127.0.0.1:8000/mcp/", "transport": "streamable-http"}}
const boost::json::object& mcp_config_http();

// The path of the stdio example server program.
const char* mcp_server_stdio_program();

}  // namespace tarn_agents::examples::mcp_configs
