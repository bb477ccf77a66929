/*
 * Fetches the tools of the configured MCP servers in two passes: the first turns the settings into
 * connections, the second lists each server's tools and wraps them.
 */
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"

#include "tarn_agents/mcp/client/langchain/mcp_tool.hpp"
#include "tarn_agents/mcp/client/langchain/server_connection.hpp"

#include <vector>

namespace tarn_agents {

aio::awaitable<chat::Tools> LangchainMCPClient::get_tools() {
  // Every server's settings are checked before any server is contacted.
  std::vector<std::shared_ptr<const McpServerConnection>> connections;
  for (const auto& [server_name, settings] : config_) {
    connections.push_back(std::make_shared<const McpServerConnection>(
        McpServerConnection::from_settings(std::string(server_name), settings)));
  }
  chat::Tools tools;
  for (const auto& connection : connections) {
    std::vector<mcp::Tool> listed = co_await list_tools_once(connection);
    for (const mcp::Tool& tool : listed) {
      // Each McpTool shares ownership of its connection, which so outlives the local vector.
      chat::ToolPtr made =
          make_server_tool(*connection, tool.name, [&] { return std::make_shared<McpTool>(connection, tool); });
      // Null marks a tool that was left out; its neighbours are still added.
      if (made) tools.push_back(std::move(made));
    }
  }
  co_return tools;
}

}  // namespace tarn_agents
