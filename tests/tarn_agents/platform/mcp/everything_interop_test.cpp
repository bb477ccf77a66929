// Our client against the MCP "everything" server (the npm package, run by
// Node) over stdio, SSE and streamable HTTP: its tools, text and image
// answers, and text and blob resources.

#include <gtest/gtest.h>

#include "interop/node_peer.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/sse_transport.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;
namespace json = boost::json;

namespace {

struct Seen {
  std::string protocol_version;
  std::vector<std::string> tool_names;
  std::string echo;
  std::string sum;
  json::array image_content;
  std::size_t resources = 0;
  mcp::ResourceContents text_resource;
  mcp::ResourceContents blob_resource;
};

Seen explore(std::unique_ptr<mcp::ClientTransport> transport) {
  return aio::run_blocking([&]() -> aio::awaitable<Seen> {
    Seen seen;
    mcp::ClientSession session(std::move(transport), {.request_timeout = std::chrono::seconds(30)});
    mcp::InitializeResult init = co_await session.initialize();
    seen.protocol_version = init.protocol_version;
    for (const mcp::Tool& tool : co_await session.list_tools()) seen.tool_names.push_back(tool.name);
    json::object echo_args{{"message", "hi there"}};
    seen.echo = (co_await session.call_tool("echo", echo_args)).texts().at(0);
    json::object sum_args{{"a", 2}, {"b", 3}};
    seen.sum = (co_await session.call_tool("get-sum", sum_args)).texts().at(0);
    json::object none;
    seen.image_content = (co_await session.call_tool("get-tiny-image", none)).content;
    seen.resources = (co_await session.list_resources()).size();
    seen.text_resource = (co_await session.read_resource("demo://resource/dynamic/text/1")).at(0);
    seen.blob_resource = (co_await session.read_resource("demo://resource/dynamic/blob/1")).at(0);
    co_await session.close();
    co_return seen;
  });
}

void expect_everything(const Seen& seen) {
  EXPECT_EQ(seen.protocol_version, "2025-06-18");
  for (const char* name : {"echo", "get-sum", "get-tiny-image"})
    EXPECT_NE(std::find(seen.tool_names.begin(), seen.tool_names.end(), name), seen.tool_names.end()) << name;
  EXPECT_EQ(seen.echo, "Echo: hi there");
  EXPECT_NE(seen.sum.find('5'), std::string::npos) << seen.sum;
  bool text = false, image = false;
  for (const json::value& block : seen.image_content) {
    const json::string& type = block.at("type").as_string();
    if (type == "text") text = true;
    if (type == "image") {
      image = true;
      EXPECT_EQ(block.at("mimeType"), "image/png");
      EXPECT_FALSE(block.at("data").as_string().empty());
    }
  }
  EXPECT_TRUE(text && image) << json::serialize(seen.image_content);
  EXPECT_GT(seen.resources, 0u);
  ASSERT_TRUE(seen.text_resource.text);
  EXPECT_NE(seen.text_resource.text->find("Resource 1"), std::string::npos);
  ASSERT_TRUE(seen.blob_resource.blob);
  EXPECT_FALSE(seen.blob_resource.text);
  EXPECT_FALSE(seen.blob_resource.blob->empty());
}

const std::string EVERYTHING =
    interop::source_dir() + "/tests/interop/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

TEST(EverythingInterop, Stdio) {
  expect_everything(explore(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{"node", {EVERYTHING, "stdio"}})));
}

TEST(EverythingInterop, Sse) {
  interop::NodePeer peer("mcp_everything_peer.mjs", {"sse"});
  mcp::HttpSettings settings;
  settings.url = peer.base_url() + "/sse";
  expect_everything(explore(std::make_unique<mcp::SseTransport>(settings)));
}

TEST(EverythingInterop, StreamableHttp) {
  interop::NodePeer peer("mcp_everything_peer.mjs", {"streamableHttp"});
  mcp::HttpSettings settings;
  settings.url = peer.base_url() + "/mcp";
  expect_everything(explore(std::make_unique<mcp::StreamableHttpTransport>(settings)));
}

}  // namespace
