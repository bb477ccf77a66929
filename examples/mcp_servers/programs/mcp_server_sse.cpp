// Weather Forecast MCP Tool by SSE.
#include "examples/mcp_servers/programs/network_server.hpp"

int main() {
  namespace servers = tarn_agents::examples::mcp_servers;
  return servers::serve_until_stopped(servers::mount_weather_sse, "SSE at /sse");
}
