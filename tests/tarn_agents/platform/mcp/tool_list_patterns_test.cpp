// The client compiles the patterns of the tools a server lists, once, within
// one allowance of CPU time for the whole list.

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/logging/level.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;

namespace {

std::vector<mcp::Tool> list(int tools, const std::string& pattern) {
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<mcp::Tool>> {
    mcp::ClientSession session(
        std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{
            "node", {TARN_SOURCE_DIR "/tests/interop/mcp_tool_list_server.mjs", std::to_string(tools), "1", pattern}}),
        {.request_timeout = std::chrono::seconds(60), .server_name = "patterns"});
    co_await session.initialize();
    auto listed = co_await session.list_tools();
    co_await session.close();
    co_return listed;
  });
}

// Patterns that take a few milliseconds each to compile, more of them than
// the list's second allows: the first tools are kept with their patterns
// compiled, the rest left out, each with a warning naming the server, the
// tool and the spent allowance.
TEST(ToolListPatterns, CompilingThemStopsWhenTheListsAllowanceIsSpent) {
  tarn_agents::testing::LogCapture log("mcp.client.session");
  std::string costly;
  for (int i = 0; i < 35; ++i) costly += "[a-z0-9_]{0,40}";
  const std::vector<mcp::Tool> tools = list(1000, costly);
  ASSERT_GT(tools.size(), 10u);
  ASSERT_LT(tools.size(), 1000u);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, "tool_" + std::to_string(i));
    EXPECT_EQ(tools[i].patterns.size(), 1u);
  }
  const auto warnings = log.messages(tarn_agents::logkit::WARNING);
  ASSERT_EQ(warnings.size(), 1000u - tools.size());
  const std::string first_left_out = "tool_" + std::to_string(tools.size());
  EXPECT_TRUE(warnings[0].starts_with("MCP server 'patterns' published a tool that cannot be used, left out: tool '" +
                                      first_left_out + "': Tool '" + first_left_out +
                                      "' has an invalid argument schema: properties.f0.pattern: "))
      << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("is not compiled: the 1000 ms allowed for compiling the patterns of all the tools "
                                    "listed together are spent"))
      << warnings[0];
}

// Cheap patterns: every tool is kept, compiled.
TEST(ToolListPatterns, OrdinaryPatternsAreAllCompiledAndKept) {
  const std::vector<mcp::Tool> tools = list(300, "^[a-z]+$");
  ASSERT_EQ(tools.size(), 300u);
  for (const auto& tool : tools) EXPECT_EQ(tool.patterns.size(), 1u);
}

}  // namespace
