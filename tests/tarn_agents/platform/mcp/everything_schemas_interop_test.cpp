// The input schemas the MCP "everything" server publishes (JSON Schema made
// by zod) pass the check a tool's schema meets when the tool is made, so its
// tools can become agent tools.

#include <gtest/gtest.h>

#include "interop/node_peer.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"

#include <boost/json/serialize.hpp>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace mcp = tarn_agents::mcp;

namespace {

aio::awaitable<std::vector<mcp::Tool>> published_tools() {
  const std::string everything =
      interop::source_dir() + "/tests/interop/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{"node", {everything, "stdio"}}),
                             {.request_timeout = std::chrono::seconds(30)});
  co_await session.initialize();
  std::vector<mcp::Tool> tools = co_await session.list_tools();
  co_await session.close();
  co_return tools;
}

TEST(EverythingInterop, PublishedSchemasAreAcceptedAsToolSchemas) {
  const std::vector<mcp::Tool> tools = aio::run_blocking(published_tools);
  ASSERT_GE(tools.size(), 5u);
  for (const mcp::Tool& tool : tools) {
    EXPECT_NO_THROW(chat::check_tool_schema(tool.name, tool.input_schema)) << boost::json::serialize(tool.input_schema);
  }
}

}  // namespace
