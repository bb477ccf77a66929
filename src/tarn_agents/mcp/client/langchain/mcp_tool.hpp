#pragma once
// One tool of an MCP server as a tool of the tool framework. Each call opens
// a session of its own with the server, calls the tool by the name the
// server published (also after an agent renamed the tool for its model),
// and closes the session. The answer's texts, joined by line breaks, are the
// output; an answer without text gives its structured content or its content
// list. A call the server reports as failed ("isError") raises
// common::RuntimeError "MCP tool execution failed: {texts}".

#include "tarn_agents/mcp/client/langchain/server_connection.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/mcp/types.hpp"

#include <memory>

namespace tarn_agents {

class McpTool : public chat::BaseTool {
 public:
  McpTool(std::shared_ptr<const McpServerConnection> connection, const mcp::Tool& tool);

  const std::string& published_name() const noexcept { return published_name_; }
  const std::string& server_name() const noexcept { return connection_->server_name(); }

  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;

  // The output of a call's answer, as described above.
  static chat::ToolOutput output_of(const mcp::CallToolResult& result);

 private:
  std::shared_ptr<const McpServerConnection> connection_;
  std::string published_name_;
};

}  // namespace tarn_agents
