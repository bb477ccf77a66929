#pragma once
// GoogleADKMCPClient: the tools and resources of configured MCP servers for
// Google ADK agents (settings as in mcp/client/langchain/server_connection.hpp).
//
// Each tool becomes a FunctionTool named after the MCP tool, taking one
// parameter "arguments" (the map sent to the server unchanged) and described
// by the tool's description, or "MCP tool: {name}" when it has none. Every
// call opens a session of its own and calls the tool by the name the server
// published. A call answers {"status": "success", "result": ...} (the one
// text, the list of texts, or "Tool executed successfully" without text)
// with "artifacts" for image and embedded-resource contents; a call the
// server reports as failed raises common::RuntimeError
// "MCP tool execution failed: {texts joined by spaces}".

#include "tarn_agents/platform/adk/function_tool.hpp"
#include "tarn_agents/platform/adk/types.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/mcp/types.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn_agents {

class McpServerConnection;

// One resource of a server, with the reader of its first content.
struct McpResourceRecord {
  std::string uri;
  std::string name;
  std::string description;
  std::string mime_type;
  // A text content as a text part; a blob as bytes with the listing's MIME
  // type. ValueError "Unsupported content type for URI {uri}" otherwise,
  // out-of-range error for an empty read.
  std::function<aio::awaitable<adk::Part>()> read_content;
  boost::json::object metadata;  // "uri", "annotations"
};

class GoogleADKMCPClient {
 public:
  static constexpr int RESOURCE_FETCH_TIMEOUT = 10;

  explicit GoogleADKMCPClient(boost::json::object mcp_config) : config_(std::move(mcp_config)) {}

  const boost::json::object& config() const noexcept { return config_; }

  // Every server's settings are checked first (ValueError naming the server);
  // a server that cannot be reached fails the whole listing.
  aio::awaitable<adk::Tools> get_tools() const;
  aio::awaitable<std::vector<McpResourceRecord>> get_resources() const;


 protected:
  static adk::ToolPtr _process_tool(const mcp::Tool& tool, std::shared_ptr<const McpServerConnection> config);
  // mcp_resource_record and McpToolAnswer::of (detail/mcp_adk_conversions.hpp).
  static McpResourceRecord _process_resource(const mcp::Resource& resource,
                                             std::shared_ptr<const McpServerConnection> config);
  static boost::json::object _convert_call_tool_result(const mcp::CallToolResult& call_tool_result);

 private:
  std::vector<std::shared_ptr<const McpServerConnection>> connections() const;
  boost::json::object config_;
};

}  // namespace tarn_agents
