#pragma once
// What Google ADK agents see of an MCP server's answers. GoogleADKMCPClient
// hands its tool results and listed resources here.

#include "tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp"

#include "tarn_agents/platform/mcp/types.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarn_agents {

class McpServerConnection;

// A tool call's result as the tool answers it: {"status": "success",
// "result": the one text, the list of texts, or "Tool executed successfully"
// without text}, with "artifacts" for image and embedded-resource contents.
// A result the server reports as failed raises common::RuntimeError "MCP tool
// execution failed: {texts joined by spaces}".
class McpToolAnswer {
 public:
  static boost::json::object of(const mcp::CallToolResult& call_tool_result);

 private:
  // (text contents, other contents), each in the input's order.
  static std::pair<boost::json::array, boost::json::array> _separate_contents(const boost::json::array& contents);
  static std::optional<boost::json::object> _format_artifact(const boost::json::value& content);
  static std::string _format_error_message(const boost::json::array& text_contents);
};

// The record of a listed resource; its reader reads the resource from the
// server of `config` (see McpResourceRecord::read_content).
McpResourceRecord mcp_resource_record(const mcp::Resource& resource, std::shared_ptr<const McpServerConnection> config);

}  // namespace tarn_agents
