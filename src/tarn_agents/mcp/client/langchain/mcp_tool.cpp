#include "tarn_agents/mcp/client/langchain/mcp_tool.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace json = boost::json;

namespace tarn_agents {
namespace {

std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

}  // namespace

McpTool::McpTool(std::shared_ptr<const McpServerConnection> connection, const mcp::Tool& tool)
    : chat::BaseTool(tool.name, tool.description, tool.input_schema),
      connection_(std::move(connection)),
      published_name_(tool.name) {}

aio::awaitable<chat::ToolOutput> McpTool::arun(json::object args, const chat::RunConfig&) {
  mcp::CallToolResult result = co_await call_tool_once(connection_, published_name_, std::move(args));
  co_return output_of(result);
}

chat::ToolOutput McpTool::output_of(const mcp::CallToolResult& result) {
  const std::vector<std::string> texts = result.texts();
  if (result.is_error) throw common::RuntimeError("MCP tool execution failed: " + joined(texts, " "));
  if (!texts.empty()) return chat::ToolOutput(joined(texts, "\n"));
  if (result.structured_content) return chat::ToolOutput(*result.structured_content);
  return chat::ToolOutput(json::value(result.content));
}

}  // namespace tarn_agents
