// A tool whose argument is a union of object shapes, called over streamable
// HTTP: the tool receives every field the client sent, whichever shape it
// has, and a value that fits two shapes of a "oneOf" is refused by name.

#include <gtest/gtest.h>

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <mutex>

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace {

const char* const UNION_SCHEMA = R"({"type": "object", "properties": {
    "place": {"anyOf": [
      {"type": "object", "properties": {"city": {"type": "string"}}},
      {"type": "object", "properties": {"lat": {"type": "number"}, "lon": {"type": "number"}}, "required": ["lat", "lon"]}]},
    "note": {"anyOf": [
      {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]},
      {"type": "object", "properties": {"text": {"type": "string"}, "lang": {"type": "string"}}, "required": ["text"]}]},
    "unit": {"oneOf": [{"type": "string", "enum": ["c", "f"]}, {"type": "string", "maxLength": 1}]}},
  "required": ["place"]})";

struct Received {
  std::mutex mutex;
  std::vector<json::object> calls;
};

TEST(McpUnionArguments, TheToolReceivesEveryFieldTheClientSent) {
  auto received = std::make_shared<Received>();
  auto server = std::make_shared<mcp::Server>("union-server");
  server->add_tool(mcp::ServerTool("locate", "Finds a place", json::parse(UNION_SCHEMA).as_object(),
                                   [received](json::object arguments) -> aio::awaitable<mcp::CallToolResult> {
                                     std::lock_guard lock(received->mutex);
                                     received->calls.push_back(arguments);
                                     co_return mcp::CallToolResult::text("found");
                                   }));
  net::Server http(net::ServerOptions{.threads = 2});
  mcp::mount_streamable_http(http, server, "/mcp/");
  http.start();

  const char* const sent[] = {
      R"({"place": {"lat": 52.5, "lon": 13.4}})",
      R"({"place": {"city": "Berlin"}})",
      R"({"place": {"city": "Berlin"}, "note": {"text": "hi", "lang": "de"}})",
      R"({"place": {"lat": 52.5, "lon": 13.4}, "note": {"text": "hi"}, "unit": "x"})",
  };
  mcp::HttpSettings settings;
  settings.url = "http://127.0.0.1:" + std::to_string(http.port()) + "/mcp/";
  settings.timeout = std::chrono::seconds(10);
  std::vector<mcp::CallToolResult> results;
  mcp::CallToolResult ambiguous;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    mcp::ClientSession session(std::make_unique<mcp::StreamableHttpTransport>(settings));
    co_await session.initialize();
    for (const char* arguments : sent) results.push_back(co_await session.call_tool("locate", json::parse(arguments).as_object()));
    // "c" fits both alternatives of "oneOf".
    ambiguous = co_await session.call_tool("locate", json::parse(R"({"place": {}, "unit": "c"})").as_object());
    co_await session.close();
  });
  http.stop();

  ASSERT_EQ(received->calls.size(), std::size(sent));
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    EXPECT_FALSE(results[i].is_error) << sent[i];
    EXPECT_EQ(received->calls[i], json::parse(sent[i]).as_object()) << json::serialize(received->calls[i]);
  }
  EXPECT_TRUE(ambiguous.is_error);
  EXPECT_NE(ambiguous.texts().at(0).find("unit: Input matches more than one of the schemas under \"oneOf\""),
            std::string::npos)
      << ambiguous.texts().at(0);
}

}  // namespace
