// A flood of new sessions, seen from clients on loopback at two addresses
// (127.0.0.2 floods, 127.0.0.1 comes later: both are loopback on Linux).
// Sessions that did nothing after their handshake give way, so a flood of
// handshakes keeps no one out; sessions in use are pushed out only once they
// have been idle for a while, and a flood of them from one address leaves the
// other addresses their room; a refusal says when a place frees, and the
// library's client waits that long once before it gives up. A client whose
// session gave way starts a new one.

#include <gtest/gtest.h>

#include "interop/node_peer.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <regex>
#include <thread>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A namespace of its own: the folder's tests are compiled as one unit.
namespace session_flood {
namespace {

using namespace std::chrono_literals;

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"flood","version":"1"}}})";
const std::string INITIALIZED = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string PING = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

class Endpoints {
 public:
  // A kept connection idles through a whole flood, which takes seconds on a
  // loaded machine: the server keeps it past the default idle time-out.
  explicit Endpoints(mcp::HttpEndpointOptions options)
      : http_(net::ServerOptions{.threads = 2, .idle_timeout = std::chrono::seconds(120)}) {
    auto server = std::make_shared<mcp::Server>("flooded");
    // A call that takes as long as it is asked to.
    server->add_tool(mcp::ServerTool("wait", "Answers after the given milliseconds", json::object{{"type", "object"}},
                                     [](json::object arguments) -> aio::awaitable<mcp::CallToolResult> {
                                       co_await aio::sleep(std::chrono::milliseconds(arguments.at("ms").to_number<int>()));
                                       co_return mcp::CallToolResult::text("done");
                                     }));
    mcp::mount_streamable_http(http_, server, "/mcp/", options);
    mcp::mount_sse(http_, server, "/sse", "/messages/", options);
    http_.start();
  }
  ~Endpoints() { http_.stop(); }
  int port() const { return http_.port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

 private:
  net::Server http_;
};

// One connection to the endpoints from the loopback address `from`.
class Connection {
 public:
  Connection(const std::string& from, int port) : socket_(context_) {
    socket_.open(tcp::v4());
    socket_.bind({asio::ip::make_address(from), 0});
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }

  http::response<http::string_body> post(const std::string& target, const std::string& body,
                                         const std::string& session = "") {
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "application/json, text/event-stream");
    if (!session.empty()) request.set("Mcp-Session-Id", session);
    request.body() = body;
    request.prepare_payload();
    http::write(socket_, request);
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    return response;
  }

  // Opens an SSE stream: its status, and when it opened, the message path
  // its first event names.
  std::pair<int, std::string> open_stream() {
    const std::string request = "GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    asio::write(socket_, asio::buffer(request));
    std::string received;
    asio::read_until(socket_, asio::dynamic_buffer(received), "\r\n\r\n");
    const int status = std::stoi(received.substr(9, 3));
    if (status != 200) return {status, ""};
    const std::regex named("/messages/\\?session_id=[0-9a-f-]{36}");
    std::smatch path;
    while (!std::regex_search(received, path, named)) {
      char bytes[4096];
      received.append(bytes, socket_.read_some(asio::buffer(bytes)));
    }
    return {status, path.str()};
  }

  // Whether the server ends the stream (its last chunk, or the connection)
  // within `limit`.
  bool stream_ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int fd = socket_.native_handle();
    std::string received;
    while (received.find("0\r\n\r\n") == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd watched{fd, POLLIN, 0};
      if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
      char bytes[4096];
      const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
      if (n <= 0) return true;
      received.append(bytes, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

struct Opened {
  int status = 0;
  std::string id;
  std::string retry_after;
};

Opened initialize(Connection& connection) {
  auto response = connection.post("/mcp/", INITIALIZE);
  return {static_cast<int>(response.result_int()), std::string(response["Mcp-Session-Id"]),
          std::string(response["Retry-After"])};
}

int ping(Connection& connection, const std::string& session) {
  return static_cast<int>(connection.post("/mcp/", PING, session).result_int());
}

// A session its client has put to work.
Opened session_in_use(Connection& connection) {
  Opened opened = initialize(connection);
  if (opened.status == 200) {
    connection.post("/mcp/", INITIALIZED, opened.id);
    EXPECT_EQ(ping(connection, opened.id), 200);
  }
  return opened;
}

// The figures of the report: 1,100 handshakes in a row from one address,
// against the table as it is by default (1,000 sessions).
TEST(SessionFlood, AFloodOfHandshakesKeepsNoNewClientOutFromAnyAddress) {
  Endpoints endpoints({});
  Connection before("127.0.0.1", endpoints.port());
  const Opened working = session_in_use(before);
  ASSERT_EQ(working.status, 200);

  Connection flood("127.0.0.2", endpoints.port());
  int refused = 0;
  for (int i = 0; i < 1100; ++i) {
    const Opened opened = initialize(flood);
    if (opened.status != 200) ++refused;
    if (i % 2 == 0) flood.post("/mcp/", INITIALIZED, opened.id);  // the handshake's end changes nothing
  }
  EXPECT_EQ(refused, 0);

  Connection other("127.0.0.1", endpoints.port());
  const Opened newcomer = session_in_use(other);
  EXPECT_EQ(newcomer.status, 200);
  // The flooding address's own next client gets in too: its new sessions
  // give way to it.
  Connection same("127.0.0.2", endpoints.port());
  EXPECT_EQ(session_in_use(same).status, 200);
  EXPECT_EQ(ping(before, working.id), 200);
  EXPECT_EQ(ping(other, newcomer.id), 200);
}

TEST(SessionFlood, AFloodOfSessionsInUseHoldsOnlyItsAddresssShareAndIsToldWhenAPlaceFrees) {
  Endpoints endpoints({.max_sessions = 6, .max_sessions_per_address = 3, .session_idle_timeout = 10min});
  Connection flood("127.0.0.2", endpoints.port());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(session_in_use(flood).status, 200);
  const Opened over_share = initialize(flood);
  EXPECT_EQ(over_share.status, 503);
  // When the share's idlest session may give way (crowded_session_idle_timeout).
  EXPECT_TRUE(over_share.retry_after == "60" || over_share.retry_after == "59") << over_share.retry_after;

  Connection other("127.0.0.1", endpoints.port());
  std::vector<Opened> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(session_in_use(other));
    EXPECT_EQ(others.back().status, 200);
  }
  // The table is full of sessions in use: a third address waits, and no
  // session in use was pushed out.
  Connection third("127.0.0.3", endpoints.port());
  EXPECT_EQ(initialize(third).status, 503);
  for (const Opened& opened : others) EXPECT_EQ(ping(other, opened.id), 200);
}

// The report's flood: sessions put to use fill the table (or one address's
// share) and go quiet. A newcomer waits only until the idlest of them has
// been idle for the crowded time-out, then takes its place; the others stay.
TEST(SessionFlood, ATableFullOfSessionsInUseLetsTheIdlestGoOnceItIdledPastTheBound) {
  struct Case {
    const char* name;
    mcp::HttpEndpointOptions options;
    const char* newcomer_address;
  } cases[] = {
      {"table", {.max_sessions = 3, .max_sessions_per_address = 0, .crowded_session_idle_timeout = 2s}, "127.0.0.1"},
      {"share", {.max_sessions = 10, .max_sessions_per_address = 3, .crowded_session_idle_timeout = 2s}, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoints endpoints(c.options);
    Connection flood("127.0.0.2", endpoints.port());
    std::vector<Opened> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(session_in_use(flood));
      ASSERT_EQ(held.back().status, 200);
    }
    Connection newcomer(c.newcomer_address, endpoints.port());
    const Opened refused = initialize(newcomer);
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.retry_after == "2" || refused.retry_after == "1") << refused.retry_after;

    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(ping(flood, held[1].id), 200);
    EXPECT_EQ(ping(flood, held[2].id), 200);
    std::this_thread::sleep_for(1200ms);
    // held[0] was last used 2.4 s ago, the others 1.2 s ago.
    const Opened admitted = session_in_use(newcomer);
    EXPECT_EQ(admitted.status, 200);
    EXPECT_EQ(ping(flood, held[0].id), 404);
    EXPECT_EQ(ping(flood, held[1].id), 200);
    EXPECT_EQ(ping(flood, held[2].id), 200);
    EXPECT_EQ(ping(newcomer, admitted.id), 200);
  }
}

TEST(SessionFlood, ASessionLeftAtItsHandshakeGoesAfterItsOwnShortTimeOut) {
  Endpoints endpoints({.max_sessions = 10, .session_idle_timeout = 10min, .unused_session_timeout = 1s});
  Connection client("127.0.0.1", endpoints.port());
  const Opened idle = initialize(client);
  client.post("/mcp/", INITIALIZED, idle.id);
  const Opened working = session_in_use(client);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(ping(client, idle.id), 404);
  EXPECT_EQ(ping(client, working.id), 200);
}

// SSE: held streams that never posted a message are closed as they give way.
TEST(SessionFlood, HeldEventStreamsGiveWayToNewClientsAndAreClosed) {
  Endpoints endpoints({.max_sessions = 8, .max_sessions_per_address = 4, .session_idle_timeout = 10min});
  std::vector<std::unique_ptr<Connection>> flood;
  for (int i = 0; i < 12; ++i) {
    flood.push_back(std::make_unique<Connection>("127.0.0.2", endpoints.port()));
    EXPECT_EQ(flood.back()->open_stream().first, 200);
  }
  // The first eight gave way to the last four, and their streams ended.
  EXPECT_TRUE(flood.front()->stream_ended_within(5s));
  EXPECT_TRUE(flood[7]->stream_ended_within(5s));

  Connection newcomer("127.0.0.1", endpoints.port());
  auto [status, path] = newcomer.open_stream();
  ASSERT_EQ(status, 200);
  Connection poster("127.0.0.1", endpoints.port());
  EXPECT_EQ(poster.post(path, INITIALIZE).result_int(), 202u);
  EXPECT_EQ(poster.post(path, PING).result_int(), 202u);
  // Put to work, it is not pushed out by more of the flood.
  for (int i = 0; i < 8; ++i) {
    Connection more("127.0.0.2", endpoints.port());
    EXPECT_EQ(more.open_stream().first, 200);
  }
  EXPECT_EQ(poster.post(path, PING).result_int(), 202u);
}

// The library's client, refused with a wait within its time-out, waits and
// asks again once; a longer wait fails at once with the refusal.
aio::awaitable<std::string> connect_client(std::string url) {
  mcp::HttpSettings settings;
  settings.url = std::move(url);
  settings.timeout = 5s;
  mcp::ClientSession session(std::make_unique<mcp::StreamableHttpTransport>(std::move(settings)),
                             mcp::SessionOptions{.request_timeout = 5s});
  std::exception_ptr failure;
  try {
    co_await session.initialize();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await session.close();
  co_return common::exception_message(failure);
}

TEST(SessionFlood, TheLibrarysClientWaitsOnceAsTheRefusalSays) {
  for (const auto idle : {2s, 600s}) {
    SCOPED_TRACE(idle.count());
    Endpoints endpoints({.max_sessions = 2, .max_sessions_per_address = 0, .session_idle_timeout = idle});
    Connection holder("127.0.0.1", endpoints.port());
    session_in_use(holder);
    session_in_use(holder);
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = aio::run_blocking([&] { return connect_client(endpoints.url("/mcp/")); });
    const auto took = std::chrono::steady_clock::now() - start;
    if (idle == 2s) {
      EXPECT_EQ(failure, "");
      EXPECT_GE(took, 1s);  // it did wait
    } else {
      EXPECT_NE(failure.find("answered HTTP 503 Service Unavailable"), std::string::npos) << failure;
      EXPECT_LT(took, 5s);  // it did not wait for a place that frees after its time-out
    }
  }
}

// A session whose call takes longer than the crowded time-out is at work,
// not idle: a newcomer takes the place of an idle one instead, and the call's
// session stays.
TEST(SessionFlood, ASessionWithACallUnderWayDoesNotGiveWay) {
  Endpoints endpoints({.max_sessions = 2, .max_sessions_per_address = 0, .crowded_session_idle_timeout = 1s});
  Connection caller("127.0.0.1", endpoints.port());
  const Opened working = session_in_use(caller);
  int call_status = 0;
  std::thread call([&] {
    const std::string wait = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait","arguments":{"ms":3000}}})";
    call_status = static_cast<int>(caller.post("/mcp/", wait, working.id).result_int());
  });
  std::this_thread::sleep_for(200ms);
  Connection others("127.0.0.2", endpoints.port());
  const Opened idle = session_in_use(others);  // used after the call began
  std::this_thread::sleep_for(1500ms);
  // Both last heard from over a second ago; only "idle" is idle.
  const Opened newcomer = session_in_use(others);
  EXPECT_EQ(newcomer.status, 200);
  EXPECT_EQ(ping(others, idle.id), 404);
  call.join();
  EXPECT_EQ(call_status, 200);
  EXPECT_EQ(ping(caller, working.id), 200);
}

// The library's client whose session gave way in a full table: its next
// request is answered 404, and it starts a new session (waiting, as the
// refusal says, for the next idlest to give way) and sends the request there.
TEST(SessionFlood, TheLibrarysClientWhoseSessionGaveWayStartsANewOne) {
  Endpoints endpoints({.max_sessions = 2, .max_sessions_per_address = 0, .crowded_session_idle_timeout = 1s});
  Connection raw("127.0.0.1", endpoints.port());
  struct Seen {
    std::string first_session, second_session, failure;
    int holder_after = 0, newcomer_after = 0;
  };
  const Seen seen = aio::run_blocking([&]() -> aio::awaitable<Seen> {
    Seen out;
    mcp::HttpSettings settings;
    settings.url = endpoints.url("/mcp/");
    settings.timeout = 5s;
    auto transport = std::make_unique<mcp::StreamableHttpTransport>(std::move(settings));
    mcp::StreamableHttpTransport& wire = *transport;
    mcp::ClientSession session(std::move(transport), mcp::SessionOptions{.request_timeout = 10s});
    try {
      co_await session.initialize();
      co_await session.ping();
      out.first_session = wire.session_id();
      const Opened holder = session_in_use(raw);
      co_await aio::sleep(1200ms);
      EXPECT_EQ(ping(raw, holder.id), 200);
      // The library's session is the idlest and has idled past the bound.
      const Opened newcomer = session_in_use(raw);
      EXPECT_EQ(newcomer.status, 200);
      co_await session.ping();
      out.second_session = wire.session_id();
      out.holder_after = ping(raw, holder.id);
      out.newcomer_after = ping(raw, newcomer.id);
    } catch (...) {
      out.failure = common::exception_message(std::current_exception());
    }
    co_await session.close();
    co_return out;
  });
  EXPECT_EQ(seen.failure, "");
  EXPECT_FALSE(seen.second_session.empty());
  EXPECT_NE(seen.second_session, seen.first_session);
  // The new session took the place of the one idle longest by then.
  EXPECT_EQ(seen.holder_after, 404);
  EXPECT_EQ(seen.newcomer_after, 200);
}

// The official TypeScript client (tests/interop/mcp_sdk_session_lost.mjs)
// reads the end of its session as the protocol says: refused with 404, it
// starts a new session with a fresh handshake.
TEST(SessionFlood, TheTypeScriptClientWhoseSessionGaveWayIsRefusedWith404AndStartsAgain) {
  Endpoints endpoints({.max_sessions = 2, .max_sessions_per_address = 0, .crowded_session_idle_timeout = 1s});
  const std::string command = "node '" + interop::source_dir() + "/tests/interop/mcp_sdk_session_lost.mjs' '" +
                              endpoints.url("/mcp/") + "' 1000";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  boost::system::error_code ec;
  const json::value report = json::parse(out, ec);
  ASSERT_FALSE(ec) << out;
  EXPECT_FALSE(report.as_object().contains("error")) << out;
  EXPECT_EQ(report.at("lostStatus"), 404) << out;
  EXPECT_EQ(report.at("rejoined"), true) << out;
}

}  // namespace
}  // namespace session_flood
