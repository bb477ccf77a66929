#pragma once
// Serves routes on the loopback host, port 8000, until SIGINT or SIGTERM.

#include "examples/mcp_servers/weather_mcp_server.hpp"
#include "tarn_agents/a2a/server/serve.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <iostream>

namespace tarn_agents::examples::mcp_servers {

template <class Mount>
int serve_until_stopped(Mount mount, const char* what) {
  StopSignals stop_signals;  // before any thread starts
  net::ServerOptions options;
  options.host = DEFAULT_HOST;
  options.port = DEFAULT_PORT;
  options.threads = 4;
  net::Server http(options);
  mount(http);
  try {
    http.start();
  } catch (const common::Error& e) {
    std::cerr << "Cannot serve on " << DEFAULT_HOST << ":" << DEFAULT_PORT << ": " << e.what() << "\n";
    return 1;
  }
  std::cerr << "Weather_Forecast MCP server (" << what << ") on http://" << DEFAULT_HOST << ":" << DEFAULT_PORT
            << "\n";
  stop_signals.wait();
  http.stop();
  return 0;
}

}  // namespace tarn_agents::examples::mcp_servers
