// guide_mcp_server [PORT]
//
// The MCP server of docs/guide.md: the typed forecast tool published as an
// MCP tool. Without PORT it serves over standard input and output (an MCP
// client starts it, and it ends when its input ends); with PORT, over
// streamable HTTP at http://127.0.0.1:PORT/mcp/ until SIGINT or SIGTERM.

#include "forecast_tool.hpp"

#include <tarn_agents/platform/mcp/http_endpoints.hpp>
#include <tarn_agents/platform/mcp/serve_stdio.hpp>

#include <iostream>
#include <string>

namespace json = boost::json;
using namespace tarn_agents;

// One call of a library tool: its output as the MCP result's text.
aio::awaitable<mcp::CallToolResult> call_tool(chat::ToolPtr tool, json::object arguments) {
  chat::ToolOutput output = co_await tool->ainvoke(std::move(arguments));
  const json::value& value = output.json();
  co_return mcp::CallToolResult::text(value.is_string() ? std::string(value.get_string()) : json::serialize(value));
}

// A typed tool as an MCP tool: its name, description and argument schema.
mcp::ServerTool as_mcp_tool(chat::ToolPtr tool) {
  return mcp::ServerTool(tool->name, tool->description, tool->args_schema,
                         [tool](json::object arguments) { return call_tool(tool, std::move(arguments)); });
}

int main(int argc, char** argv) try {
  auto server = std::make_shared<mcp::Server>("Weather");
  server->add_tool(as_mcp_tool(guide::forecast_tool()));

  if (argc < 2) {
    mcp::serve_stdio(*server);  // until the client closes our standard input
    return 0;
  }
  StopSignals stop_signals;  // before the server's threads start
  net::Server http({.port = std::stoi(argv[1])});
  mcp::mount_streamable_http(http, server, "/mcp/");
  http.start();
  stop_signals.wait();
  http.stop();
} catch (const std::exception& e) {  // the port taken, ...
  std::cerr << e.what() << "\n";
  return 1;
}
