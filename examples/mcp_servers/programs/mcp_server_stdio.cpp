// Weather Forecast MCP by STDIO. Started by an MCP client, which talks to it
// over this process's standard input and output; it ends when its input ends.
#include "examples/mcp_servers/weather_mcp_server.hpp"
#include "tarn_agents/platform/mcp/serve_stdio.hpp"

int main() {
  namespace servers = tarn_agents::examples::mcp_servers;
  auto server = servers::make_weather_server();
  tarn_agents::mcp::serve_stdio(*server);
  return 0;
}
