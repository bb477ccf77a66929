// The bounds of our HTTP endpoints, seen from clients on loopback: a flood of
// new sessions never pushes out sessions in use, an idle session gives way
// and its event stream is closed with it, and a client
// that does not read its event stream is refused before the server holds
// more than the bound for it.

#include <gtest/gtest.h>

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <optional>
#include <thread>

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

aio::awaitable<mcp::CallToolResult> sized(json::object arguments) {
  co_return mcp::CallToolResult::text(std::string(arguments.at("bytes").to_number<std::size_t>(), 'x'));
}

class Endpoints {
 public:
  explicit Endpoints(mcp::HttpEndpointOptions options) : http_(net::ServerOptions{.threads = 2}) {
    auto server = std::make_shared<mcp::Server>("bounded");
    server->add_tool(mcp::ServerTool("sized", "A text of the given size", json::object{{"type", "object"}}, sized));
    mcp::mount_streamable_http(http_, server, "/mcp/", options);
    mcp::mount_sse(http_, server, "/sse", "/messages/", options);
    http_.start();
  }
  ~Endpoints() { http_.stop(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_.port()) + path; }

 private:
  net::Server http_;
};

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"by-hand","version":"1"}}})";
const std::string PING = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

std::string sized_call(std::size_t bytes) {
  return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"sized","arguments":{"bytes":)" +
         std::to_string(bytes) + "}}}";
}

// The session's id, or the refusal's status and Retry-After.
struct Opened {
  std::string id;
  int status = 0;
  std::string retry_after;
};

Opened initialize(const net::BlockingClient& client, const std::string& url) {
  net::Headers headers{{"Content-Type", "application/json"}};
  net::Response response = client.request(net::Request("POST", url, headers, INITIALIZE));
  return {response.headers.get("Mcp-Session-Id").value_or(""), response.status,
          response.headers.get("Retry-After").value_or("")};
}

int ping(const net::BlockingClient& client, const std::string& url, const std::string& session) {
  net::Headers headers{{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}};
  return client.request(net::Request("POST", url, headers, PING)).status;
}

// Opens a session and puts it to work.
Opened session_in_use(const net::BlockingClient& client, const std::string& url) {
  Opened opened = initialize(client, url);
  if (opened.status == 200) {
    EXPECT_EQ(ping(client, url, opened.id), 200);
  }
  return opened;
}

// A flood of handshakes pushes out only its own kind, the sessions that did
// nothing after theirs; once every session is in use and none has been idle
// for long, a new one is refused.
TEST(HttpEndpointLimits, AFloodOfNewSessionsNeverPushesOutASessionInUse) {
  Endpoints endpoints({.max_sessions = 3, .session_idle_timeout = 10min});
  net::BlockingClient client;
  const std::string url = endpoints.url("/mcp/");
  const Opened first = session_in_use(client, url);
  ASSERT_EQ(first.status, 200);
  std::vector<Opened> flood;
  for (int i = 0; i < 50; ++i) flood.push_back(initialize(client, url));
  for (const Opened& opened : flood) EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(ping(client, url, first.id), 200);
  EXPECT_EQ(ping(client, url, flood.front().id), 404);
  EXPECT_EQ(ping(client, url, flood.back().id), 200);  // now in use
  EXPECT_EQ(session_in_use(client, url).status, 200);
  const Opened refused = initialize(client, url);
  EXPECT_EQ(refused.status, 503);
  // When the idlest session in use may give way (crowded_session_idle_timeout).
  EXPECT_TRUE(refused.retry_after == "60" || refused.retry_after == "59") << refused.retry_after;
}

// A limit of 0 sets no limit, as the server's own limits read it: every
// session is let in (an empty table was once read as full).
TEST(HttpEndpointLimits, NoSessionLimitLetsEverySessionIn) {
  Endpoints endpoints({.max_sessions = 0, .session_idle_timeout = 10min});
  net::BlockingClient client;
  const std::string url = endpoints.url("/mcp/");
  std::vector<std::string> sessions;
  for (int i = 0; i < 5; ++i) {
    const Opened opened = initialize(client, url);
    ASSERT_EQ(opened.status, 200);
    sessions.push_back(opened.id);
  }
  for (const auto& session : sessions) EXPECT_EQ(ping(client, url, session), 200);
}

TEST(HttpEndpointLimits, TheSessionLeftIdlestGivesWayAfterTheIdleTimeOut) {
  // Times with room for a loaded machine's pauses between the steps (a
  // second's time-out was passed before the first ping in a busy root, and
  // 3 s with 1.2 s to spare on a machine loaded to four times its cores).
  Endpoints endpoints({.max_sessions = 2, .session_idle_timeout = 5s});
  net::BlockingClient client;
  const std::string url = endpoints.url("/mcp/");
  const Opened used = session_in_use(client, url);
  const Opened idle = session_in_use(client, url);
  EXPECT_EQ(initialize(client, url).status, 503);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(ping(client, url, used.id), 200);
  std::this_thread::sleep_for(3s);
  // "idle" was last used 5.5 s ago, "used" 3 s ago.
  const Opened newcomer = initialize(client, url);
  EXPECT_EQ(newcomer.status, 200);
  EXPECT_EQ(ping(client, url, used.id), 200);
  EXPECT_EQ(ping(client, url, idle.id), 404);
  EXPECT_EQ(ping(client, url, newcomer.id), 200);
}

struct SseSessions {
  int refused_status = 0;
  int post_status = 0;
  int newcomer_status = 0;
  bool idle_stream_ended = false;
  std::string used_stream_answer;
};

aio::awaitable<SseSessions> sse_sessions(const Endpoints& endpoints) {
  SseSessions out;
  net::ClientOptions options;
  options.timeout = 5s;
  net::Client client(options);
  net::Headers json_type{{"Content-Type", "application/json"}};
  // Both sessions are put to work (a ping answered on the stream), so
  // neither gives way before its idle time-out.
  net::Request open_idle("GET", endpoints.url("/sse"));
  net::StreamResponse idle = co_await client.stream(std::move(open_idle));
  auto idle_events = net::read_sse(idle.body());
  std::optional<net::SseEvent> idle_endpoint = co_await idle_events.next();
  net::Request idle_ping("POST", endpoints.url(idle_endpoint->data), json_type, PING);
  co_await client.request(std::move(idle_ping));
  co_await idle_events.next();
  net::Request open_used("GET", endpoints.url("/sse"));
  net::StreamResponse used = co_await client.stream(std::move(open_used));
  auto used_events = net::read_sse(used.body());
  std::optional<net::SseEvent> endpoint = co_await used_events.next();
  net::Request used_ping("POST", endpoints.url(endpoint->data), json_type, PING);
  co_await client.request(std::move(used_ping));
  co_await used_events.next();
  net::Request open_refused("GET", endpoints.url("/sse"));
  out.refused_status = (co_await client.request(std::move(open_refused))).status;
  co_await aio::sleep(600ms);
  net::Request post("POST", endpoints.url(endpoint->data), json_type, PING);
  out.post_status = (co_await client.request(std::move(post))).status;
  co_await aio::sleep(600ms);
  net::Request open_newcomer("GET", endpoints.url("/sse"));
  net::StreamResponse newcomer = co_await client.stream(std::move(open_newcomer));
  out.newcomer_status = newcomer.status;
  // The session that gave way ends its stream; a stream left open would
  // time out here instead.
  try {
    out.idle_stream_ended = !(co_await idle_events.next());
  } catch (const std::exception&) {
  }
  std::optional<net::SseEvent> answer = co_await used_events.next();
  if (answer) out.used_stream_answer = answer->data;
  co_await idle_events.aclose();
  co_await used_events.aclose();
  co_return out;
}

TEST(HttpEndpointLimits, AnSseSessionThatGivesWayHasItsStreamClosed) {
  Endpoints endpoints({.max_sessions = 2, .session_idle_timeout = 1s});
  SseSessions seen = aio::run_blocking([&] { return sse_sessions(endpoints); });
  EXPECT_EQ(seen.refused_status, 503);
  EXPECT_EQ(seen.post_status, 202);
  EXPECT_EQ(seen.newcomer_status, 200);
  EXPECT_TRUE(seen.idle_stream_ended);
  EXPECT_EQ(seen.used_stream_answer, R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

// Posts calls of 256 KiB answers to a session whose stream is never read
// after its first event; the statuses, up to the first that is not 202.
aio::awaitable<std::vector<int>> post_without_reading(const Endpoints& endpoints) {
  net::ClientOptions options;
  options.timeout = 5s;
  net::Client client(options);
  net::Request open("GET", endpoints.url("/sse"));
  net::StreamResponse stream = co_await client.stream(std::move(open));
  auto events = net::read_sse(stream.body());
  std::optional<net::SseEvent> endpoint = co_await events.next();
  std::vector<int> statuses;
  net::Headers json_type{{"Content-Type", "application/json"}};
  for (int i = 0; i < 400; ++i) {
    net::Request post("POST", endpoints.url(endpoint->data), json_type, sized_call(256 * 1024));
    statuses.push_back((co_await client.request(std::move(post))).status);
    if (statuses.back() != 202) break;
    co_await aio::sleep(1ms);  // lets the answer be made and queued
  }
  co_await events.aclose();
  co_return statuses;
}

TEST(HttpEndpointLimits, AClientThatDoesNotReadItsStreamIsRefusedPastTheBound) {
  Endpoints endpoints({.max_queued_messages = 1000, .max_queued_bytes = 1024 * 1024});
  std::vector<int> statuses = aio::run_blocking([&] { return post_without_reading(endpoints); });
  ASSERT_FALSE(statuses.empty());
  // The socket's buffers take some megabytes first; 400 answers are 100 MB.
  EXPECT_LT(statuses.size(), 400u);
  // Refused (503), or the session ended for an answer that did not fit (404).
  EXPECT_TRUE(statuses.back() == 503 || statuses.back() == 404) << statuses.back();
}

}  // namespace
