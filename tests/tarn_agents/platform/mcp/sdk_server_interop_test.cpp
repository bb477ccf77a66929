// Our client against the official TypeScript SDK's server (tests/interop/
// mcp_sdk_server.mjs, run by Node) over stdio, SSE and streamable HTTP: a
// message over the limit is the same error on every transport, a larger limit
// lets a 10 MB result through, and a session the server dropped is started
// again once, then given up clearly.

#include <gtest/gtest.h>

#include "interop/node_peer.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/sse_transport.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/parse.hpp>

#include <memory>
#include <optional>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

const std::string SDK_SERVER = interop::source_dir() + "/tests/interop/mcp_sdk_server.mjs";

// One way of reaching the SDK's server: its program over stdio, or a peer on
// loopback over SSE or streamable HTTP (answers on event streams or as JSON).
struct Wire {
  std::string name;
  std::string kind;              // stdio, sse, streamable-http
  std::vector<std::string> flags;  // the peer's options
};

const std::vector<Wire> WIRES = {
    {"stdio", "stdio", {}},
    {"sse", "sse", {}},
    {"streamable-http with event streams", "streamable-http", {}},
    {"streamable-http with JSON answers", "streamable-http", {"json"}},
};

class SdkServer {
 public:
  explicit SdkServer(const Wire& wire) : wire_(wire) {
    if (wire.kind == "stdio") return;
    std::vector<std::string> args{wire.kind};
    args.insert(args.end(), wire.flags.begin(), wire.flags.end());
    peer_.emplace("mcp_sdk_server.mjs", args);
  }

  std::unique_ptr<mcp::ClientTransport> transport(std::size_t max_message_bytes = mcp::DEFAULT_MAX_MESSAGE_BYTES) const {
    if (wire_.kind == "stdio")
      return std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{"node", {SDK_SERVER, "stdio"}}, max_message_bytes);
    mcp::HttpSettings settings;
    settings.max_message_bytes = max_message_bytes;
    if (wire_.kind == "sse") {
      settings.url = peer_->base_url() + "/sse";
      return std::make_unique<mcp::SseTransport>(settings);
    }
    settings.url = peer_->base_url() + "/mcp";
    return std::make_unique<mcp::StreamableHttpTransport>(settings);
  }

  // The peer's own routes (HTTP peers only).
  std::string url(const std::string& path) const { return peer_->base_url() + path; }
  int sessions_opened() const {
    net::BlockingClient client;
    return static_cast<int>(json::parse(client.get(url("/stats")).body).at("sessions").as_int64());
  }

 private:
  Wire wire_;
  std::optional<interop::NodePeer> peer_;
};

struct SizedCallOutcome {
  std::string error_kind;  // empty when the call succeeded
  std::string error;
  std::size_t text_bytes = 0;
};

// Initializes, asks "sized" for a text of `bytes` and closes.
SizedCallOutcome call_sized(std::unique_ptr<mcp::ClientTransport> transport, std::size_t bytes) {
  return aio::run_blocking([&]() -> aio::awaitable<SizedCallOutcome> {
    SizedCallOutcome outcome;
    mcp::ClientSession session(std::move(transport), {.request_timeout = 30s});
    try {
      co_await session.initialize();
      json::object args{{"bytes", bytes}};
      mcp::CallToolResult result = co_await session.call_tool("sized", args);
      outcome.text_bytes = result.texts().at(0).size();
    } catch (const common::Error& e) {
      outcome.error_kind = e.kind();
      outcome.error = e.what();
    }
    co_await session.close();
    co_return outcome;
  });
}

TEST(SdkServerInterop, AMessageOverTheLimitIsOneErrorNamingTheLimitOnEveryTransport) {
  for (const Wire& wire : WIRES) {
    SCOPED_TRACE(wire.name);
    SdkServer server(wire);
    SizedCallOutcome small = call_sized(server.transport(), 1000);
    EXPECT_EQ(small.error, "");
    EXPECT_EQ(small.text_bytes, 1000u);
    SizedCallOutcome over = call_sized(server.transport(), 5 * 1024 * 1024);
    EXPECT_EQ(over.error_kind, "McpError");
    EXPECT_NE(over.error.find(" sent a message larger than the limit of 4194304 bytes (max_message_bytes)"),
              std::string::npos)
        << over.error;
  }
}

TEST(SdkServerInterop, ARaisedLimitTakesATenMegabyteResultOnEveryTransport) {
  constexpr std::size_t TEN_MB = 10 * 1000 * 1000;
  for (const Wire& wire : WIRES) {
    SCOPED_TRACE(wire.name);
    SdkServer server(wire);
    SizedCallOutcome outcome = call_sized(server.transport(16 * 1024 * 1024), TEN_MB);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.text_bytes, TEN_MB);
  }
}

TEST(SdkServerInterop, ASessionTheServerDroppedIsStartedAgainAndTheCallSentThere) {
  for (const Wire& wire : {WIRES[2], WIRES[3]}) {
    SCOPED_TRACE(wire.name);
    SdkServer server(wire);
    // One loop for the whole session, as one run of an agent would have.
    auto [before, after] = aio::run_blocking([&]() -> aio::awaitable<std::pair<std::string, std::string>> {
      mcp::ClientSession session(server.transport());
      co_await session.initialize();
      json::object first{{"message", "before"}};
      mcp::CallToolResult answered = co_await session.call_tool("echo", first);
      net::Client peer;
      co_await peer.post(server.url("/forget"), "");
      json::object second{{"message", "after"}};
      mcp::CallToolResult answered_again = co_await session.call_tool("echo", second);
      co_await session.close();
      co_return std::make_pair(answered.texts().at(0), answered_again.texts().at(0));
    });
    EXPECT_EQ(before, "Echo: before");
    EXPECT_EQ(after, "Echo: after");
    EXPECT_EQ(server.sessions_opened(), 2);
  }
}

TEST(SdkServerInterop, AServerThatDropsTheNewSessionTooFailsTheCallClearly) {
  SdkServer server({"amnesiac", "streamable-http", {"forget-after-handshake"}});
  SizedCallOutcome outcome = aio::run_blocking([&]() -> aio::awaitable<SizedCallOutcome> {
    SizedCallOutcome out;
    mcp::ClientSession session(server.transport());
    try {
      co_await session.initialize();
      co_await session.list_tools();
    } catch (const common::Error& e) {
      out.error_kind = e.kind();
      out.error = e.what();
    }
    co_await session.close();
    co_return out;
  });
  EXPECT_EQ(outcome.error_kind, "ConnectionError");
  EXPECT_NE(outcome.error.find("no longer knows the session '"), std::string::npos) << outcome.error;
  EXPECT_NE(outcome.error.find("(a new session, started after it dropped the one before)"), std::string::npos)
      << outcome.error;
  EXPECT_EQ(server.sessions_opened(), 2);
}

}  // namespace
