// Our client and our server over streamable HTTP and SSE on loopback: the
// handshake, listing, calls, failures answered as tool errors, the session
// rules of the streamable-HTTP endpoint and the protocol revision header; and
// our client against servers that answer out of the ordinary.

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
#include "tarn_agents/platform/net/sse.hpp"

#include <boost/json/parse.hpp>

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

// Opens a streamable-HTTP session by hand; its id.
std::string open_session(const net::BlockingClient& client, const std::string& url) {
  net::Headers headers{{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"by-hand","version":"1"}}})";
  net::Response response = client.request(net::Request("POST", url, headers, initialize));
  EXPECT_EQ(response.status, 200) << response.body;
  return response.headers.get("Mcp-Session-Id").value_or("");
}

net::Response ping_in(const net::BlockingClient& client, const std::string& url, const std::string& session,
                      std::optional<std::string> version, const std::string& method = "POST") {
  net::Headers headers{{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}};
  if (version) headers.set("MCP-Protocol-Version", *version);
  return client.request(net::Request(method, url, headers, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
}

struct VersionCase {
  std::optional<std::string> header;
  int status;
};

// Without the header 2025-03-26 is assumed; a revision the server does not
// speak, or no revision at all, is 400.
const std::vector<VersionCase> VERSION_CASES = {
    {std::nullopt, 200}, {"2025-06-18", 200}, {"2025-03-26", 200}, {"2024-11-05", 200},
    {"1999-01-01", 400}, {"2025-06-18x", 400}, {"latest", 400},
};

TEST_F(HttpTransports, StreamableHttpReadsTheProtocolVersionHeader) {
  net::BlockingClient client;
  const std::string session = open_session(client, url("/mcp/"));
  for (const VersionCase& c : VERSION_CASES) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    net::Response response = ping_in(client, url("/mcp/"), session, c.header);
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.status == 400) {
      EXPECT_NE(response.body.find("Bad Request: Unsupported protocol version: " + *c.header +
                                   " (supported versions: 2025-06-18, 2025-03-26, 2024-11-05)"),
                std::string::npos)
          << response.body;
    }
  }
  // The handshake agrees on the revision in its body, whatever the header says.
  net::Headers odd{{"Content-Type", "application/json"}, {"MCP-Protocol-Version", "1999-01-01"}};
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"by-hand","version":"1"}}})";
  EXPECT_EQ(client.request(net::Request("POST", url("/mcp/"), odd, initialize)).status, 200);
  EXPECT_EQ(ping_in(client, url("/mcp/"), session, "1999-01-01", "DELETE").status, 400);
  EXPECT_EQ(ping_in(client, url("/mcp/"), session, "2025-06-18", "DELETE").status, 200);
}

TEST_F(HttpTransports, SseReadsTheProtocolVersionHeader) {
  const std::vector<int> statuses = aio::run_blocking([&]() -> aio::awaitable<std::vector<int>> {
    net::Client client;
    net::Request open("GET", url("/sse"));
    net::StreamResponse stream = co_await client.stream(std::move(open));
    auto events = net::read_sse(stream.body());
    std::optional<net::SseEvent> endpoint = co_await events.next();
    std::vector<int> seen;
    for (const VersionCase& c : VERSION_CASES) {
      net::Headers headers{{"Content-Type", "application/json"}};
      if (c.header) headers.set("MCP-Protocol-Version", *c.header);
      net::Request post("POST", url(endpoint->data), headers, R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
      net::Response response = co_await client.request(std::move(post));
      seen.push_back(response.status);
    }
    co_await events.aclose();
    co_return seen;
  });
  for (std::size_t i = 0; i < VERSION_CASES.size(); ++i)
    EXPECT_EQ(statuses[i], VERSION_CASES[i].status == 200 ? 202 : 400) << VERSION_CASES[i].header.value_or("<none>");
}

// A server that answers every notification with 200 and a body that is no
// answer at all, where 202 without a body is due.
class ChattyServer {
 public:
  ChattyServer() {
    std::shared_ptr<mcp::Server> server = test_server();
    http_.route("POST", "/mcp", [server](net::Exchange& exchange) -> aio::awaitable<net::ServerResponse> {
      json::value message = json::parse(exchange.request().body);
      if (!message.as_object().contains("id")) {
        json::object not_an_answer{{"ok", true}};
        co_return net::ServerResponse::json(not_an_answer);
      }
      std::optional<json::value> answer = co_await server->handle(std::move(message));
      net::ServerResponse response = net::ServerResponse::json(*answer);
      response.headers.set("Mcp-Session-Id", "chatty");
      co_return response;
    });
    http_.start();
  }
  ~ChattyServer() { http_.stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_.port()) + "/mcp"; }

 private:
  net::Server http_;
};

TEST(HttpTransportPeers, ABodyAnsweredToANotificationIsIgnored) {
  ChattyServer chatty;
  mcp::HttpSettings settings;
  settings.url = chatty.url();
  Conversation c = converse(std::make_unique<mcp::StreamableHttpTransport>(settings));
  ASSERT_EQ(c.tools.size(), 2u);
  EXPECT_EQ(c.echoed.texts(), std::vector<std::string>{"Echo: hello"});
}

TEST(HttpTransportFailures, AnUnreachableServerIsAConnectionErrorNamingIt) {
  const tarn_agents::testing::RefusingPort refusing;
  const int port = refusing.port();
  for (const std::string kind : {"streamable-http", "sse"}) {
    SCOPED_TRACE(kind);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + (kind == "sse" ? "/sse" : "/mcp/");
    auto [kind_seen, text] = aio::run_blocking([&]() -> aio::awaitable<std::pair<std::string, std::string>> {
      mcp::HttpSettings settings;
      settings.timeout = std::chrono::seconds(2);
      settings.sse_read_timeout = std::chrono::seconds(2);
      settings.url = url;
      std::unique_ptr<mcp::ClientTransport> t;
      if (kind == "sse") {
        t = std::make_unique<mcp::SseTransport>(settings);
      } else {
        t = std::make_unique<mcp::StreamableHttpTransport>(settings);
      }
      mcp::ClientSession session(std::move(t));
      std::pair<std::string, std::string> seen;
      try {
        co_await session.initialize();
      } catch (const common::Error& e) {
        seen = {e.kind(), e.what()};
      }
      co_await session.close();
      co_return seen;
    });
    EXPECT_EQ(kind_seen, "ConnectionError");
    EXPECT_EQ(text.rfind("Failed to reach MCP server at '" + url + "': ", 0), 0u) << text;
  }
}

}  // namespace
