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

aio::awaitable<mcp::CallToolResult> call_once(std::shared_ptr<const McpServerConnection> connection,
                                              std::string tool_name, json::object args) {
  std::unique_ptr<mcp::ClientSession> session = co_await connection->open_session();
  std::exception_ptr failure;
  std::optional<mcp::CallToolResult> result;
  try {
    result = co_await session->call_tool(std::move(tool_name), std::move(args));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await close_session(std::move(session), failure);
  co_return std::move(*result);
}

}  // namespace

McpTool::McpTool(std::shared_ptr<const McpServerConnection> connection, const mcp::Tool& tool)
    : chat::BaseTool(tool.name, tool.description, tool.input_schema),
      connection_(std::move(connection)),
      published_name_(tool.name) {}

aio::awaitable<chat::ToolOutput> McpTool::arun(json::object args, const chat::RunConfig&) {
  mcp::CallToolResult result = co_await call_once(connection_, published_name_, std::move(args));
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
