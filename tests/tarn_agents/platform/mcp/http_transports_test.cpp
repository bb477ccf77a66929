// Our client and our server over streamable HTTP and SSE on loopback: the
// handshake, listing, calls, failures answered as tool errors, and the
// session rules of the streamable-HTTP endpoint.

#include <gtest/gtest.h>
#include "support/refusing_port.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/mcp/sse_transport.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"
#include "tarn_agents/platform/net/client.hpp"

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace {

aio::awaitable<mcp::CallToolResult> echo(json::object arguments) {
  co_return mcp::CallToolResult::text("Echo: " + std::string(arguments.at("message").as_string()));
}

aio::awaitable<mcp::CallToolResult> broken(json::object) {
  throw common::RuntimeError("the disk is full");
  co_return mcp::CallToolResult{};
}

std::shared_ptr<mcp::Server> test_server() {
  auto server = std::make_shared<mcp::Server>("test-server");
  json::object schema{{"type", "object"},
                      {"properties", {{"message", {{"type", "string"}}}}},
                      {"required", json::array{"message"}}};
  server->add_tool(mcp::ServerTool("echo", "Echoes its message", schema, echo));
  server->add_tool(mcp::ServerTool("broken", "Always fails", json::object{{"type", "object"}}, broken));
  return server;
}

class HttpTransports : public ::testing::Test {
 protected:
  HttpTransports() : http_(net::ServerOptions{.threads = 2}) {
    auto server = test_server();
    mcp::mount_streamable_http(http_, server, "/mcp/");
    mcp::mount_sse(http_, server, "/sse", "/messages/");
    http_.start();
  }
  ~HttpTransports() override { http_.stop(); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_.port()) + path; }

  std::unique_ptr<mcp::ClientTransport> transport(const std::string& kind) const {
    mcp::HttpSettings settings;
    settings.timeout = std::chrono::seconds(10);
    if (kind == "sse") {
      settings.url = url("/sse");
      return std::make_unique<mcp::SseTransport>(settings);
    }
    settings.url = url("/mcp/");
    return std::make_unique<mcp::StreamableHttpTransport>(settings);
  }

  net::Server http_;
};

struct Conversation {
  std::vector<mcp::Tool> tools;
  mcp::CallToolResult echoed;
  mcp::CallToolResult refused;
  mcp::CallToolResult failed;
  int unknown_tool_code = 0;
  std::string unknown_tool_error;
};

Conversation converse(std::unique_ptr<mcp::ClientTransport> transport) {
  return aio::run_blocking([&]() -> aio::awaitable<Conversation> {
    Conversation out;
    mcp::ClientSession session(std::move(transport));
    co_await session.initialize();
    out.tools = co_await session.list_tools();
    json::object hello{{"message", "hello"}};
    out.echoed = co_await session.call_tool("echo", hello);
    json::object wrong{{"message", json::array()}};
    out.refused = co_await session.call_tool("echo", wrong);
    json::object none;
    out.failed = co_await session.call_tool("broken", none);
    try {
      co_await session.call_tool("missing", none);
    } catch (const mcp::McpError& e) {
      out.unknown_tool_code = e.code();
      out.unknown_tool_error = e.what();
    }
    co_await session.close();
    co_return out;
  });
}

TEST_F(HttpTransports, ListAndCallOverBothTransports) {
  for (const std::string kind : {"streamable-http", "sse"}) {
    SCOPED_TRACE(kind);
    Conversation c = converse(transport(kind));
    ASSERT_EQ(c.tools.size(), 2u);
    EXPECT_EQ(c.tools[0].name, "echo");
    EXPECT_EQ(c.tools[0].description, "Echoes its message");
    EXPECT_EQ(c.tools[0].input_schema.at("required"), json::array{"message"});
    EXPECT_EQ(c.echoed.texts(), std::vector<std::string>{"Echo: hello"});
    EXPECT_FALSE(c.echoed.is_error);
    // Bad arguments and a failing function are tool errors, not protocol errors.
    EXPECT_TRUE(c.refused.is_error);
    EXPECT_NE(c.refused.texts().at(0).find("Error executing tool echo: message"), std::string::npos)
        << c.refused.texts().at(0);
    EXPECT_TRUE(c.failed.is_error);
    EXPECT_EQ(c.failed.texts().at(0), "Error executing tool broken: the disk is full");
    EXPECT_EQ(c.unknown_tool_code, mcp::INVALID_PARAMS);
    EXPECT_NE(c.unknown_tool_error.find("Unknown tool: missing"), std::string::npos);
  }
}

TEST_F(HttpTransports, StreamableHttpKeepsTheSessionAndEndsItOnClose) {
  const std::string session_id = aio::run_blocking([&]() -> aio::awaitable<std::string> {
    auto owned = transport("streamable-http");
    auto* raw = static_cast<mcp::StreamableHttpTransport*>(owned.get());
    mcp::ClientSession session(std::move(owned));
    co_await session.initialize();
    std::string id = raw->session_id();
    co_await session.ping();
    co_await session.close();
    co_return id;
  });
  EXPECT_EQ(session_id.size(), 36u);

  net::BlockingClient client;
  const std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
  net::Headers closed{{"Content-Type", "application/json"}, {"Mcp-Session-Id", session_id}};
  EXPECT_EQ(client.request(net::Request("POST", url("/mcp/"), closed, ping)).status, 404);
  net::Headers none{{"Content-Type", "application/json"}};
  net::Response without = client.request(net::Request("POST", url("/mcp"), none, ping));
  EXPECT_EQ(without.status, 400);
  EXPECT_NE(without.body.find("Mcp-Session-Id header is required"), std::string::npos);
  EXPECT_EQ(client.request(net::Request("GET", url("/mcp/"))).status, 405);
  EXPECT_EQ(client.request(net::Request("POST", url("/mcp/"), none, "{not json")).status, 400);
}

TEST_F(HttpTransports, SseRefusesMessagesForUnknownSessions) {
  net::BlockingClient client;
  net::Headers json_type{{"Content-Type", "application/json"}};
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_EQ(client.request(net::Request("POST", url("/messages/?session_id=nope"), json_type, ping)).status, 404);
  EXPECT_EQ(client.request(net::Request("POST", url("/messages/"), json_type, ping)).status, 400);
}

TEST(HttpTransportFailures, UnreachableServerIsAConnectionError) {
  const tarn_agents::testing::RefusingPort refusing;
  const int port = refusing.port();
  for (const std::string kind : {"streamable-http", "sse"}) {
    SCOPED_TRACE(kind);
    std::string kind_seen = aio::run_blocking([&]() -> aio::awaitable<std::string> {
      mcp::HttpSettings settings;
      settings.timeout = std::chrono::seconds(2);
      settings.sse_read_timeout = std::chrono::seconds(2);
      settings.url = "http://127.0.0.1:" + std::to_string(port) + (kind == "sse" ? "/sse" : "/mcp/");
      std::unique_ptr<mcp::ClientTransport> t;
      if (kind == "sse") {
        t = std::make_unique<mcp::SseTransport>(settings);
      } else {
        t = std::make_unique<mcp::StreamableHttpTransport>(settings);
      }
      mcp::ClientSession session(std::move(t));
      std::string seen;
      try {
        co_await session.initialize();
      } catch (const common::Error& e) {
        seen = e.kind();
      }
      co_await session.close();
      co_return seen;
    });
    EXPECT_EQ(kind_seen, "ConnectionError");
  }
}

}  // namespace
