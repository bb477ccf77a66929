// The server against raw sockets: malformed, oversized and slow requests,
// keep-alive, a client leaving a stream, and a graceful stop.

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using aio::awaitable;

// Event data and the bytes that carry it: a "data:" line for each of its
// lines, which end at CRLF, LF or a lone CR.
struct LineCase {
  std::string data;
  std::string sent;
};
const std::vector<LineCase> LINE_CASES{
    {"one line", "data: one line\n\n"},
    {"a\nb", "data: a\ndata: b\n\n"},
    {"a\r\nb", "data: a\ndata: b\n\n"},
    {"a\rb", "data: a\ndata: b\n\n"},
    {"a\n\rb", "data: a\ndata: \ndata: b\n\n"},
    {"a\rb\nc\r\n", "data: a\ndata: b\ndata: c\ndata: \n\n"},
    {"\r", "data: \ndata: \n\n"},
    {std::string(100, 'x') + "\n" + std::string(100, 'y'),
     "data: " + std::string(100, 'x') + "\ndata: " + std::string(100, 'y') + "\n\n"},
};

class RawServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("GET", "/ok", [](net::Exchange&) -> awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text("ok");
    });
    server_.route("*", "/any", [](net::Exchange&) -> awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text("any");
    });
    server_.route("POST", "/echo", [](net::Exchange& ex) -> awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text(ex.request().body);
    });
    auto end = stream_end_;
    server_.route("GET", "/stream", [end](net::Exchange& ex) { return stream(ex, end); });
    auto started = slow_started_;
    server_.route("GET", "/slow", [started](net::Exchange& ex) { return slow(ex, started); });
    server_.route("GET", "/few", [](net::Exchange& ex) { return few(ex); });
    server_.route("GET", "/events/one-by-one", [](net::Exchange& ex) { return events(ex, false); });
    server_.route("GET", "/events/together", [](net::Exchange& ex) { return events(ex, true); });
    server_.route("GET", "/events/together-and-end", [](net::Exchange& ex) { return events(ex, true, true); });
    server_.route("GET", "/large/one-by-one", [](net::Exchange& ex) { return large(ex, false); });
    server_.route("GET", "/large/together", [](net::Exchange& ex) { return large(ex, true); });
    server_.route("GET", "/lines/one-by-one", [](net::Exchange& ex) { return lines(ex, false); });
    server_.route("GET", "/lines/together", [](net::Exchange& ex) { return lines(ex, true); });
    port_ = server_.start();
  }
  void TearDown() override { server_.stop(); }

  static awaitable<net::ServerResponse> stream(net::Exchange& ex, std::shared_ptr<std::promise<bool>> end) {
    bool cancelled = false;
    try {
      co_await ex.start_sse();
      co_await ex.send_data("hello");
      co_await aio::sleep(std::chrono::hours(1));  // waits for something that never comes
    } catch (...) {
      cancelled = aio::is_cancellation(std::current_exception());
    }
    end->set_value(cancelled && ex.client_gone());
    co_return net::ServerResponse{};
  }

  static awaitable<net::ServerResponse> few(net::Exchange& ex) {
    co_await ex.start_sse();
    co_await ex.send_data("a");
    co_await ex.send_data("b");
    co_return net::ServerResponse{};
  }

  // Events of one line, of several lines, and empty, each sent on its own or
  // several in one write, which may end the stream too (nothing can follow).
  static awaitable<net::ServerResponse> events(net::Exchange& ex, bool together, bool end = false) {
    const std::vector<std::string> data{"first", "two\r\nlines\nhere", "", std::string(300, 'x'), "last"};
    co_await ex.start_sse();
    co_await ex.send_data(data[0]);
    if (together) {
      co_await ex.send_data(std::span<const std::string>(data).subspan(1), end);
      if (end) {
        std::string refused;
        try {
          co_await ex.send_data("more");
        } catch (const common::RuntimeError& e) {
          refused = e.what();
        }
        if (refused != "the response stream has ended" && !ex.request().method.starts_with("HEAD"))
          throw std::logic_error("a write after the end was not refused: " + refused);
      }
    } else {
      for (std::size_t i = 1; i < data.size(); ++i) co_await ex.send_data(data[i]);
    }
    co_return net::ServerResponse{};
  }

  // Events far larger than the socket takes at once, to a client that reads
  // late: most of a write waits for the client.
  static awaitable<net::ServerResponse> large(net::Exchange& ex, bool together) {
    std::vector<std::string> data;
    for (char c = 'a'; c < 'a' + 12; ++c) data.push_back(std::string(400 * 1024, c) + "\n" + c);
    co_await ex.start_sse();
    if (together) {
      co_await ex.send_data(std::span<const std::string>(data), true);
    } else {
      for (const auto& one : data) co_await ex.send_data(one);
    }
    co_return net::ServerResponse{};
  }

  static awaitable<net::ServerResponse> lines(net::Exchange& ex, bool together) {
    std::vector<std::string> data;
    for (const auto& c : LINE_CASES) data.push_back(c.data);
    co_await ex.start_sse();
    if (together) {
      co_await ex.send_data(std::span<const std::string>(data));
    } else {
      for (const auto& one : data) co_await ex.send_data(one);
    }
    co_return net::ServerResponse{};
  }

  static awaitable<net::ServerResponse> slow(net::Exchange&, std::shared_ptr<std::promise<void>> started) {
    started->set_value();
    co_await aio::sleep(std::chrono::milliseconds(300));
    co_return net::ServerResponse::text("finished");
  }

  tcp::socket connect() {
    tcp::socket socket(ctx_);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
    return socket;
  }

  // Reads until the peer closes (or `until` appears); returns what came.
  static std::string read_reply(tcp::socket& socket, const std::string& until = "") {
    std::string data;
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = socket.read_some(asio::buffer(buf), ec);
      data.append(buf, n);
      if (ec) break;
      if (!until.empty() && data.find(until) != std::string::npos) break;
    }
    return data;
  }

  static std::string send_and_read(tcp::socket& socket, const std::string& request) {
    asio::write(socket, asio::buffer(request));
    return read_reply(socket);
  }

  net::ServerOptions options() {
    return {.threads = 2,
            .body_limit = 1024,
            .header_limit = 2048,
            .idle_timeout = std::chrono::milliseconds(200),
            .read_timeout = std::chrono::milliseconds(300),
            .body_grace = std::chrono::milliseconds(300)};
  }

  asio::io_context ctx_;
  net::Server server_{options()};
  int port_ = 0;
  std::shared_ptr<std::promise<bool>> stream_end_ = std::make_shared<std::promise<bool>>();
  std::shared_ptr<std::promise<void>> slow_started_ = std::make_shared<std::promise<void>>();
};

// Each request the server cannot read is answered with the status and the
// reason, and its connection closed: a request sent after it on the same
// connection is never served.
TEST_F(RawServer, MalformedRequestsAreAnsweredWithTheirReasonAndClosed) {
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
    std::string reason;  // the answer's body after the status text; empty: any reason at all
  };
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string both = "the request has both Transfer-Encoding and Content-Length";
  const std::string not_a_number = "the request's Content-Length is not a number of bytes (decimal digits alone)";
  const std::vector<Case> cases = {
      {"garbage", "\x01\x02 this is not http\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"bad request line", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"bad content length", post + "Content-Length: nine\r\n\r\n", "HTTP/1.1 400 Bad Request", not_a_number},
      {"signed content length", post + "Content-Length: +5\r\n\r\nhello", "HTTP/1.1 400 Bad Request", not_a_number},
      {"two different content lengths", post + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request", "the request's Content-Length fields differ"},
      {"content length, then chunked",
       post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", both},
      {"chunked, then content length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", both},
      {"another coding, then content length", post + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request", both},
      {"oversized chunk size", chunked + "1ffffffffffffffff\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "a chunk's size does not fit in 64 bits"},
      {"bare LF line ends", "GET /ok HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 Bad Request",
       "a line of the head ends with a bare LF, not CRLF"},
      {"a bare LF after the request line", "GET /ok HTTP/1.1\r\nHost: x\nAccept: */*\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "a line of the head ends with a bare LF, not CRLF"},
      {"a bare CR", "GET /ok HTTP/1.1\r\nHost: x\rAccept: */*\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"headers too large", "GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4000, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "the header block is larger than the 2048 bytes the server takes"},
      {"declared body too large", post + "Content-Length: 100000\r\n\r\n" + std::string(5000, 'b'),
       "HTTP/1.1 413 Payload Too Large", "the request body is larger than the 1024 bytes the server takes"},
      {"chunked body too large", chunked + "800\r\n" + std::string(2048, 'c') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", "the request body is larger than the 1024 bytes the server takes"},
  };
  const std::string next = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = connect();
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(c.request + next), ec);
    auto reply = read_reply(socket);
    EXPECT_TRUE(reply.starts_with(c.status_line)) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    const std::string status_text = std::string(c.status_line).substr(13);
    if (c.reason.empty()) {
      EXPECT_TRUE(reply.find("\r\n\r\n" + status_text + ": ") != std::string::npos) << reply;
    } else {
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + status_text + ": " + c.reason)) << reply;
    }
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << reply;
  }
  // The server is still serving.
  auto socket = connect();
  EXPECT_TRUE(
      send_and_read(socket, "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
}

// A request whose Transfer-Encoding does not end with chunked has a body of
// unknown length (RFC 9112 6.3): read as empty, its bytes would be served as
// a second request. It is answered 400 naming the coding, and nothing that
// follows it on the connection is served.
TEST_F(RawServer, ATransferEncodingThatDoesNotEndWithChunkedIsRefusedAndNothingAfterItServed) {
  struct Case {
    std::string field;  // the Transfer-Encoding field(s)
    std::string reason;
  };
  auto ends_with = [](const std::string& coding) {
    return "the request's Transfer-Encoding ends with \"" + coding +
           "\", not chunked, so the length of its body cannot be known";
  };
  const std::vector<Case> cases = {
      {"Transfer-Encoding: xchunked\r\n", ends_with("xchunked")},
      {"Transfer-Encoding: gzip\r\n", ends_with("gzip")},
      {"Transfer-Encoding: chunked, gzip\r\n", ends_with("gzip")},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: identity \r\n", ends_with("identity")},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", ends_with("gzip")},
  };
  const std::string smuggled = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto socket = connect();
    boost::system::error_code ec;
    asio::write(socket, asio::buffer("POST /echo HTTP/1.1\r\nHost: x\r\n" + c.field + "\r\n" + smuggled), ec);
    auto reply = read_reply(socket);  // until the server closes
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nBad Request: " + c.reason)) << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "the smuggled request was served: " << reply;
  }
}

// A chunked body's size lines and trailers are bounded too: an endless chunk
// extension or trailer is refused long before the read time-out, while a body
// near the body limit, far larger than the header limit, still reads whole.
TEST(Server, ChunkLinesAndTrailersAreBoundedAndLargeBodiesStillRead) {
  net::Server server({.threads = 1,
                      .body_limit = 1024 * 1024,
                      .header_limit = 2048,
                      .read_timeout = std::chrono::seconds(20)});
  server.route("POST", "/echo", [](net::Exchange& ex) -> awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text(std::to_string(ex.request().body.size()));
  });
  const int port = server.start();
  const std::string chunked_head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string near_limit(1024 * 1024 - 100, 'b');
  std::ostringstream size_line;
  size_line << std::hex << near_limit.size() << "\r\n";
  const std::string line_too_long =
      "Bad Request: a chunk's size line, its extensions included, is longer than the 16384 bytes taken";
  const std::string trailer_too_long = "Bad Request: the trailer block is longer than the 2048 bytes taken";
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
    std::string body;  // expected at the end of the reply
  };
  const std::vector<Case> cases = {
      {"endless chunk extension", chunked_head + "1;" + std::string(1024 * 1024, 'e'), "HTTP/1.1 400 Bad Request",
       line_too_long},
      {"endless trailer", chunked_head + "1\r\na\r\n0\r\nX-Trailer: " + std::string(1024 * 1024, 't'),
       "HTTP/1.1 400 Bad Request", trailer_too_long},
      {"one chunk near the body limit", chunked_head + size_line.str() + near_limit + "\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", std::to_string(near_limit.size())},
      {"sized body near the body limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(near_limit.size()) +
           "\r\n\r\n" + near_limit,
       "HTTP/1.1 200 OK", std::to_string(near_limit.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    tcp::socket socket(ctx);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    auto started = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(c.request), ec);  // the connection stays open
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), ec);  // until the server closes
    EXPECT_TRUE(reply.starts_with(c.status_line)) << reply.substr(0, 200);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << reply.substr(0, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  server.stop();
}

TEST_F(RawServer, SlowClientGets408) {
  auto socket = connect();
  asio::write(socket, asio::buffer(std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")));
  auto reply = read_reply(socket);  // the rest never comes
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 Request Timeout")) << reply;
}

// A connection that never sends its first request is told why it is closed
// (its client may have meant to, and been late); one idle after a request
// is closed quietly, as keep-alive clients expect; empty lines alone change
// neither.
TEST_F(RawServer, ANewConnectionThatSendsNothingIsToldWhyAndAnIdleOneIsClosedQuietly) {
  auto fresh = connect();
  const std::string told = read_reply(fresh);
  EXPECT_TRUE(told.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << told;
  EXPECT_TRUE(told.ends_with("\r\n\r\nRequest Timeout: no request arrived within 300 ms of the connection opening"))
      << told;

  auto kept = connect();
  asio::write(kept, asio::buffer(std::string("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n")));
  const std::string answered = read_reply(kept, "\r\n\r\nok");
  EXPECT_TRUE(answered.starts_with("HTTP/1.1 200 OK\r\n")) << answered;
  EXPECT_EQ(read_reply(kept), "");

  // An empty line is no request: the wait for one goes on within its limit.
  auto blank = connect();
  asio::write(blank, asio::buffer(std::string("\r\n")));
  const std::string blank_told = read_reply(blank);
  EXPECT_TRUE(
      blank_told.ends_with("\r\n\r\nRequest Timeout: no request arrived within 300 ms of the connection opening"))
      << blank_told;
  auto kept_blank = connect();
  asio::write(kept_blank, asio::buffer(std::string("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n\r\n")));
  EXPECT_TRUE(read_reply(kept_blank, "\r\n\r\nok").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(read_reply(kept_blank), "");
}

TEST_F(RawServer, KeepAliveServesSeveralRequestsIncludingPipelined) {
  auto socket = connect();
  asio::write(socket, asio::buffer(std::string("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n")));
  auto first = read_reply(socket, "ok");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK")) << first;
  asio::write(socket, asio::buffer(std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                                               "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  auto rest = read_reply(socket);
  auto second = rest.find("\r\n\r\nabc");
  EXPECT_NE(second, std::string::npos) << rest;
  EXPECT_NE(rest.find("HTTP/1.1 200 OK", second), std::string::npos) << rest;
}

TEST_F(RawServer, HeadAnswerAnnouncesTheLengthButSendsNoBody) {
  auto socket = connect();
  auto replies = send_and_read(socket, "HEAD /any HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "GET /any HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto second = replies.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << replies;
  auto head = replies.substr(0, second);
  EXPECT_NE(head.find("Content-Length: 3\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_TRUE(replies.ends_with("\r\n\r\nany")) << replies;
}

TEST_F(RawServer, EventDataHasADataLineForEachOfItsLines) {
  std::string sent;
  for (const auto& c : LINE_CASES) sent += c.sent;
  for (const std::string path : {"/lines/one-by-one", "/lines/together"}) {
    SCOPED_TRACE(path);
    auto socket = connect();
    auto reply = send_and_read(socket, "GET " + path + " HTTP/1.0\r\n\r\n");  // no chunks: the bytes as sent
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), sent);
  }
}

// HTTP/1.0 has no chunked coding: a stream's body ends with the connection.
TEST_F(RawServer, AStreamToAnHttp10ClientIsCloseDelimited) {
  for (const std::string request : {"GET /few HTTP/1.0\r\n\r\n", "GET /few HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}) {
    SCOPED_TRACE(request);
    auto socket = connect();
    auto reply = send_and_read(socket, request);  // returns once the server closes
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_EQ(reply.find("chunked"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\ndata: a\n\ndata: b\n\n")) << reply;
  }
  // HTTP/1.1 keeps the chunked coding.
  auto socket = connect();
  auto reply = send_and_read(socket, "GET /few HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("0\r\n\r\n")) << reply;
}

// Events written together (and the stream's end with them) are the same
// bytes as written one by one, over HTTP/1.1 (a chunk each), HTTP/1.0 and
// HEAD; a kept connection serves its next request after either.
TEST_F(RawServer, EventsWrittenTogetherAreTheBytesOfEventsWrittenOneByOne) {
  for (const std::string form : {"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "GET %s HTTP/1.0\r\n\r\n",
                                 "HEAD %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> replies;
    for (const std::string path : {"/events/one-by-one", "/events/together", "/events/together-and-end"}) {
      std::string request = form;
      request.replace(request.find("%s"), 2, path);
      auto socket = connect();
      auto reply = send_and_read(socket, request);
      ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
      replies.push_back(reply.substr(reply.find("\r\n\r\n")));
    }
    EXPECT_EQ(replies[0], replies[1]);
    EXPECT_EQ(replies[0], replies[2]);
    if (form.starts_with("GET")) {
      EXPECT_NE(replies[1].find("data: here\n\n"), std::string::npos) << replies[1];
    }
  }
  auto socket = connect();
  auto both = send_and_read(socket, "GET /events/together-and-end HTTP/1.1\r\nHost: x\r\n\r\n"
                                    "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(both.find("data: last\n\n\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << both;
  EXPECT_TRUE(both.ends_with("\r\n\r\nok")) << both;
}

TEST_F(RawServer, EventsWrittenTogetherToALateReaderAreTheBytesOfEventsWrittenOneByOne) {
  std::vector<std::string> replies;
  for (const std::string path : {"/large/one-by-one", "/large/together"}) {
    tcp::socket socket(ctx_);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
    asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's writes fill the socket
    auto reply = read_reply(socket);
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 200);
    replies.push_back(reply.substr(reply.find("\r\n\r\n")));
  }
  EXPECT_GT(replies[0].size(), 12u * 400 * 1024);
  EXPECT_EQ(replies[0].size(), replies[1].size());
  EXPECT_TRUE(replies[0] == replies[1]);
  EXPECT_TRUE(replies[1].ends_with("data: l\n\n\r\n0\r\n\r\n"));
}

// HEAD is served by the GET route, and an absolute-form target like its
// origin form (RFC 9110 9.3.2, RFC 9112 3.2.2).
TEST_F(RawServer, HeadOfAGetRouteAndAbsoluteFormTargetsAreServed) {
  auto socket = connect();
  auto head = send_and_read(socket, "HEAD /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Length: 2\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  const std::string authority = "127.0.0.1:" + std::to_string(port_);
  for (const std::string& target : {"http://" + authority + "/ok", "HTTP://" + authority + "/ok?x=1", std::string("http://h/ok")}) {
    SCOPED_TRACE(target);
    auto s = connect();
    auto reply = send_and_read(s, "GET " + target + " HTTP/1.1\r\nHost: elsewhere\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nok")) << reply;
  }
  auto s = connect();
  auto reply = send_and_read(s, "POST http://" + authority + "/echo HTTP/1.1\r\nHost: elsewhere\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  EXPECT_TRUE(reply.ends_with("\r\n\r\nhi")) << reply;
  // A method no route takes still gets 405, naming HEAD beside GET.
  auto d = connect();
  auto refused = send_and_read(d, "DELETE /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 405")) << refused;
  EXPECT_NE(refused.find("Allow: GET, HEAD\r\n"), std::string::npos) << refused;
}

TEST_F(RawServer, ClientLeavingAStreamCancelsTheHandler) {
  {
    auto socket = connect();
    asio::write(socket, asio::buffer(std::string("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n")));
    auto head = read_reply(socket, "hello");
    EXPECT_NE(head.find("text/event-stream"), std::string::npos);
  }  // the client closes its end
  auto ended = stream_end_->get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

TEST_F(RawServer, GracefulStopFinishesTheRequestInProgress) {
  auto busy = connect();
  auto idle = connect();
  asio::write(busy, asio::buffer(std::string("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")));
  slow_started_->get_future().wait();
  std::thread stopper([&] { server_.stop(); });
  auto reply = read_reply(busy);
  stopper.join();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_NE(reply.find("finished"), std::string::npos);
  EXPECT_EQ(read_reply(idle), "");
  EXPECT_FALSE(server_.running());
}

// A connection the server accepts as it stops is closed by the stop, at
// whatever step it is (queued on the listener, accepted, handed to its
// loop): once stop() has returned, the client reads its answer or the end,
// never a silence held until the server is destroyed.
TEST(Server, AConnectionArrivingAsTheServerStopsIsClosedByTheStop) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    net::Server server({.threads = 1});
    server.route("POST", "/ok", [](net::Exchange&) -> awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text("ok");
    });
    const int port = server.start();
    asio::io_context ctx;
    tcp::socket socket(ctx);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(std::string("POST /ok HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi")));
    server.stop(attempt % 2 == 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(300));
    // Bounded, so that a connection left open fails the test, not hangs it
    // (read with recv: asio's own read waits on past the limit).
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ASSERT_EQ(setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    const int error = n < 0 ? errno : 0;
    EXPECT_TRUE(error == 0 || error == ECONNRESET) << std::strerror(error) << ", after: " << reply;
  }
}

// Many connections at once over four loops: every one is served, and all the
// work of one connection (three pipelined requests, each handler across a
// suspension) stays on one thread while the connections spread over several.
TEST(Server, ConnectionsSpreadOverTheLoopsAndEachStaysOnOneThread) {
  net::Server server({.threads = 4});
  server.route("GET", "/where", [](net::Exchange&) -> awaitable<net::ServerResponse> {
    auto before = std::this_thread::get_id();
    co_await aio::sleep(std::chrono::milliseconds(1));
    std::ostringstream where;
    where << before << (before == std::this_thread::get_id() ? "" : " moved");
    co_return net::ServerResponse::text(where.str());
  });
  const int port = server.start();
  constexpr int kConnections = 64;
  std::vector<std::string> replies(kConnections);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&replies, port, c] {
      asio::io_context ctx;
      tcp::socket socket(ctx);
      socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
      const std::string request = "GET /where HTTP/1.1\r\nHost: x\r\n\r\n";
      const std::string last = "GET /where HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      asio::write(socket, asio::buffer(request + request + last));
      boost::system::error_code ec;
      asio::read(socket, asio::dynamic_buffer(replies[c]), ec);  // until the server closes
    });
  }
  for (auto& client : clients) client.join();
  std::set<std::string> threads;
  for (const auto& reply : replies) {
    std::set<std::string> of_connection;
    std::size_t at = 0;
    int answers = 0;
    while ((at = reply.find("\r\n\r\n", at)) != std::string::npos) {
      at += 4;
      of_connection.insert(reply.substr(at, reply.find("HTTP/1.1", at) - at));
      ++answers;
    }
    EXPECT_EQ(answers, 3) << reply;
    EXPECT_EQ(of_connection.size(), 1u) << reply;
    threads.insert(of_connection.begin(), of_connection.end());
  }
  EXPECT_GT(threads.size(), 1u);
  server.stop();
}

// A loop busy with other connections' work looks at an idle connection's
// time limit late: the connection's request may have arrived meanwhile. It
// is served, not dropped unread (which the client sees as a reset with no
// answer at all). Made here on one loop: a handler holds it past the idle
// limit, so that another handler's wake-up and the limit come due
// together, and that handler, woken first, holds the loop while the request
// arrives.
TEST(Server, ARequestThatArrivesBeforeALateIdleLimitIsLookedAtIsServed) {
  struct Gates {
    std::promise<void> holding, sleeping, woken, release_hold, release_woken;
  };
  auto gates = std::make_shared<Gates>();
  auto hold = gates->release_hold.get_future().share();
  auto hold_woken = gates->release_woken.get_future().share();
  // A new connection's first request is waited for as long as a request's
  // head: both limits are this short.
  net::Server server({.threads = 1,
                      .idle_timeout = std::chrono::milliseconds(400),
                      .read_timeout = std::chrono::milliseconds(400)});
  server.route("GET", "/ok", [](net::Exchange&) -> awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("ok");
  });
  server.route("GET", "/hold", [gates, hold](net::Exchange&) -> awaitable<net::ServerResponse> {
    gates->holding.set_value();
    hold.wait();  // the loop does nothing else meanwhile
    co_return net::ServerResponse::text("held");
  });
  server.route("GET", "/wake-then-hold", [gates, hold_woken](net::Exchange&) -> awaitable<net::ServerResponse> {
    gates->sleeping.set_value();
    co_await aio::sleep(std::chrono::milliseconds(50));
    gates->woken.set_value();
    hold_woken.wait();
    co_return net::ServerResponse::text("woken");
  });
  const int port = server.start();
  asio::io_context ctx;
  auto connect = [&] {
    tcp::socket socket(ctx);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    return socket;
  };
  auto idle = connect();  // its idle limit runs from now
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto waking = connect();
  asio::write(waking, asio::buffer(std::string("GET /wake-then-hold HTTP/1.1\r\nHost: x\r\n\r\n")));
  gates->sleeping.get_future().wait();
  auto holding = connect();
  asio::write(holding, asio::buffer(std::string("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")));
  gates->holding.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the idle limit
  gates->release_hold.set_value();
  const bool woke = gates->woken.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The idle connection's request arrives while the loop is held, its limit
  // due but not yet looked at.
  asio::write(idle, asio::buffer(std::string("GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gates->release_woken.set_value();
  EXPECT_TRUE(woke);
  std::string reply;
  boost::system::error_code ec;
  asio::read(idle, asio::dynamic_buffer(reply), ec);  // until the server closes
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << "'" << reply << "' " << ec.message();
  EXPECT_TRUE(reply.ends_with("\r\n\r\nok")) << reply;
  server.stop();
}

// A server stopped, waited for or released on one of its own threads: in a
// handler (a "/shutdown" route), in work the handler waits for
// (run_blocking_anywhere), or through its last owner let go there. The stop
// is asked for and the handler goes on: its answer reaches the client, the
// server's threads end, and whoever waits outside sees the stop. Each case
// runs in a child process, since waiting there would join the thread itself
// (std::terminate) or wait for ever; the child must end with status 0 and
// no sanitizer report.
enum class OwnThreadCall { Stop, StopInWaitedWork, ReleaseLastOwner, Wait };

aio::awaitable<void> stop_server(net::Server* server) {
  server->stop();
  co_return;
}

// Sets its promise when destroyed: held by a route, it tells that the
// server's core, which keeps the routes, is gone.
struct SaysWhenFreed {
  std::promise<void>* freed;
  ~SaysWhenFreed() { freed->set_value(); }
};

[[noreturn]] void fail_child(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

[[noreturn]] void stop_on_own_thread(OwnThreadCall call) {
  tarn_agents::testing::end_child_hung_after(120);
  std::promise<void> freed;
  auto freed_future = freed.get_future();
  std::string wait_refusal;
  auto owner = std::make_shared<net::Server>(net::ServerOptions{.threads = 2});
  net::Server* server = owner.get();
  std::shared_ptr<net::Server>* last_owner = &owner;
  owner->route("GET", "/shutdown",
               [call, server, last_owner, &wait_refusal, witness = std::make_shared<SaysWhenFreed>(&freed)](
                   net::Exchange&) -> awaitable<net::ServerResponse> {
                 switch (call) {
                   case OwnThreadCall::Stop:
                     server->stop();
                     break;
                   case OwnThreadCall::StopInWaitedWork:
                     aio::run_blocking_anywhere([server] { return stop_server(server); });
                     break;
                   case OwnThreadCall::ReleaseLastOwner:
                     last_owner->reset();
                     break;
                   case OwnThreadCall::Wait:
                     try {
                       server->wait();
                     } catch (const common::RuntimeError& e) {
                       wait_refusal = e.what();
                     }
                     server->stop();
                     break;
                 }
                 co_return net::ServerResponse::text("stopping");
               });
  const int port = owner->start();
  asio::io_context ctx;
  tcp::socket socket(ctx);
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  asio::write(socket, asio::buffer(std::string("GET /shutdown HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);  // until the server closes
  if (!reply.starts_with("HTTP/1.1 200 OK") || !reply.ends_with("\r\n\r\nstopping") ||
      reply.find("Connection: close") == std::string::npos)
    fail_child("the handler's answer did not go out whole: " + reply);
  if (call == OwnThreadCall::Wait && wait_refusal.find("calls stop()") == std::string::npos)
    fail_child("wait() on a loop thread was not refused naming stop(): " + wait_refusal);
  if (call != OwnThreadCall::ReleaseLastOwner) {
    server->wait();
    if (server->running()) fail_child("the server runs after its stop");
    owner.reset();
  }
  // Released on a loop thread, the server is freed once its threads end.
  if (freed_future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    fail_child("the server's core was never freed");
  std::exit(0);
}

TEST(Server, AStopOnItsOwnThreadIsAskedForAndTheHandlerGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::pair<const char*, OwnThreadCall>> cases{
      {"stop() in a handler", OwnThreadCall::Stop},
      {"stop() in work a handler waits for", OwnThreadCall::StopInWaitedWork},
      {"the last owner released in a handler", OwnThreadCall::ReleaseLastOwner},
      {"wait() in a handler", OwnThreadCall::Wait},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(stop_on_own_thread(call), ::testing::ExitedWithCode(0), tarn_agents::testing::reports_no_fault());
  }
}

TEST(Server, ReportsTheBoundPortAndRefusesABusyOne) {
  net::Server first;
  int port = first.start();
  EXPECT_GT(port, 0);
  EXPECT_EQ(first.port(), port);
  net::Server second({.port = port});
  EXPECT_THROW(second.start(), common::ConnectionError);
}

}  // namespace
