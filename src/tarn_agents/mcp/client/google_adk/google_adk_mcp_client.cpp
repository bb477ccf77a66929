/*
 * Lists the tools and resources of the configured MCP servers and wraps them for Google ADK
 * agents. Both listings first turn the whole configuration into shared connection objects, then
 * contact the servers one after another. Tools and resource records hold a shared pointer to their
 * connection and nothing of the client, so they can outlive it. A tool call runs from the function
 * body through call_mcp_tool to the server and back through the converter.
 */
#include "tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp"

#include "tarn_agents/mcp/client/google_adk/detail/mcp_adk_conversions.hpp"

#include "tarn_agents/mcp/client/langchain/server_connection.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace json = boost::json;

namespace tarn_agents {
namespace {

using ConvertCallToolResult = json::object (*)(const mcp::CallToolResult&);

// The parameters are taken by value because the coroutine may outlive the function body that
// starts it, and references would dangle after a suspension. The converter arrives as a pointer
// because the static method is protected and cannot be named from a free function.
aio::awaitable<json::value> call_mcp_tool(std::shared_ptr<const McpServerConnection> connection, std::string name,
                                          json::object args, ConvertCallToolResult convert) {
  json::object arguments;
  // A missing or non-object "arguments" becomes an empty map, not an error: {"arguments": {"city":
  // "Rome"}} sends {"city": "Rome"}, but {"city": "Rome"} sends {}.
  if (auto* given = args.if_contains("arguments"); given && given->is_object()) arguments = given->as_object();
  auto result = co_await call_tool_once(std::move(connection), std::move(name), std::move(arguments));
  co_return json::value(convert(result));
}

}  // namespace

std::vector<std::shared_ptr<const McpServerConnection>> GoogleADKMCPClient::connections() const {
  std::vector<std::shared_ptr<const McpServerConnection>> out;
  for (const auto& [server_name, settings] : config_)
    out.push_back(std::make_shared<const McpServerConnection>(
        McpServerConnection::from_settings(std::string(server_name), settings)));
  return out;
}

aio::awaitable<adk::Tools> GoogleADKMCPClient::get_tools() const {
  adk::Tools tools;
  // The temporary vector lives until the loop ends, across the suspensions, and is complete before
  // the first server is contacted.
  for (const auto& connection : connections()) {
    auto listed = co_await list_tools_once(connection);
    for (const auto& tool : listed) {
      adk::ToolPtr made = make_server_tool(*connection, tool.name, [&] { return _process_tool(tool, connection); });
      // A null pointer means the tool is left out; the loop goes on with the next one.
      if (made) tools.push_back(std::move(made));
    }
  }
  co_return tools;
}

aio::awaitable<std::vector<McpResourceRecord>> GoogleADKMCPClient::get_resources() const {
  std::vector<McpResourceRecord> records;
  for (const auto& connection : connections()) {
    auto listed = co_await list_resources_once(connection);
    for (const auto& resource : listed) records.push_back(_process_resource(resource, connection));
  }
  co_return records;
}

adk::ToolPtr GoogleADKMCPClient::_process_tool(const mcp::Tool& tool, std::shared_ptr<const McpServerConnection> config) {
  auto func = std::make_shared<adk::Function>();
  func->name = tool.name;
  func->description = tool.description.empty() ? "MCP tool: " + tool.name : tool.description;
  // Every tool declares this same schema, one required object with open keys; the server's own
  // argument schema is not passed on.
  func->parameters = json::object{{"type", "object"},
                                  {"properties", json::object{{"arguments", json::object{{"type", "object"}}}}},
                                  {"required", json::array{"arguments"}}};
  // The name the server published, whatever the agent renames the tool to.
  func->body = [config = std::move(config), name = tool.name](json::object args, std::shared_ptr<adk::ToolContext>) {
    return call_mcp_tool(config, name, std::move(args), &GoogleADKMCPClient::_convert_call_tool_result);
  };
  return std::make_shared<adk::FunctionTool>(func);
}

McpResourceRecord GoogleADKMCPClient::_process_resource(const mcp::Resource& resource,
                                                        std::shared_ptr<const McpServerConnection> config) {
  return mcp_resource_record(resource, std::move(config));
}

json::object GoogleADKMCPClient::_convert_call_tool_result(const mcp::CallToolResult& call_tool_result) {
  return McpToolAnswer::of(call_tool_result);
}

}  // namespace tarn_agents
