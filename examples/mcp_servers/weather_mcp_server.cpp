#include "examples/mcp_servers/weather_mcp_server.hpp"

#include "examples/tools/weather_forecast_tool.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"

namespace json = boost::json;

namespace tarn_agents::examples::mcp_servers {
namespace {

namespace forecast = weather_forecast_tool;

aio::awaitable<mcp::CallToolResult> forecast_call(json::object arguments) {
  // The arguments were checked against the schema: `day` is one of the seven.
  co_return mcp::CallToolResult::text(forecast::get_weather_forecast(arguments.at("day").as_string()));
}

}  // namespace

std::shared_ptr<mcp::Server> make_weather_server(std::string tool_name) {
  auto server = std::make_shared<mcp::Server>(std::string(SERVER_NAME));
  server->add_tool(mcp::ServerTool(std::move(tool_name), std::string(forecast::GET_WEATHER_FORECAST_DOC),
                                   forecast::get_weather_forecast_schema(), forecast_call));
  return server;
}

void mount_weather_http(net::Server& http) { mcp::mount_streamable_http(http, make_weather_server(), STREAMABLE_HTTP_PATH); }

void mount_weather_sse(net::Server& http) {
  mcp::mount_sse(http, make_weather_server(std::string(SSE_TOOL_NAME)), SSE_PATH, SSE_MESSAGE_PATH);
}

}  // namespace tarn_agents::examples::mcp_servers
