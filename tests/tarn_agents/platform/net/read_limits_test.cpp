// The time limits of a request's read, against raw sockets with shortened
// limits: a body that keeps the minimum rate is read whatever its size, long
// after the read time-out (which bounds the head); a body may pause within
// the pause bound, not longer; keep-alive answers say how long an idle
// connection is kept.

#include "tarn_agents/platform/net/server.hpp"

#include "raw_replies.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One piece of what a client sends, after a pause.
struct Piece {
  milliseconds after;
  std::string bytes;
};

class ReadLimits : public ::testing::Test {
 protected:
  void start(net::ServerOptions options) {
    server_ = std::make_unique<net::Server>(options);
    server_->route("POST", "/size", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text(std::to_string(ex.request().body.size()));
    });
    server_->route("GET", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text("ok");
    });
    server_->route("GET", "/stream", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      co_await ex.start_sse();
      co_await ex.send_data("one");
      co_return net::ServerResponse{};
    });
    port_ = server_->start();
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  // Sends the pieces, each after its pause, and reads until the server
  // closes; stops sending once an answer has begun to arrive.
  std::string exchange(const std::vector<Piece>& pieces) {
    tcp::socket socket(ctx_);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
    boost::system::error_code ec;
    for (const auto& piece : pieces) {
      std::this_thread::sleep_for(piece.after);
      if (socket.available(ec) > 0 || ec) break;
      asio::write(socket, asio::buffer(piece.bytes), ec);
      if (ec) break;
    }
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return reply;
  }

  static std::string head(std::size_t body_bytes) {
    return "POST /size HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body_bytes) +
           "\r\n\r\n";
  }

  asio::io_context ctx_;
  std::unique_ptr<net::Server> server_;
  int port_ = 0;
};

using tarn_agents::testing::body_of;
using tarn_agents::testing::status_line;

// A body sent at ten times the minimum rate takes four times the read
// time-out, and is served whole; a head that takes longer than the read
// time-out is cut.
TEST_F(ReadLimits, ABodyThatKeepsTheMinimumRateOutlastsTheReadTimeOut) {
  start({.threads = 1,
         .read_timeout = milliseconds(300),
         .body_grace = milliseconds(200),
         .max_body_pause = milliseconds(1000),
         .min_body_rate = 100});
  std::vector<Piece> upload{{milliseconds(0), head(1200)}};
  for (int i = 0; i < 12; ++i) upload.push_back({milliseconds(100), std::string(100, 'b')});
  const auto started = Clock::now();
  const std::string reply = exchange(upload);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << reply;
  EXPECT_EQ(body_of(reply), "1200");
  EXPECT_GT(Clock::now() - started, milliseconds(1200));  // four times the read time-out

  const std::string whole_head = head(10);
  std::vector<Piece> slow_head;
  for (char c : whole_head) slow_head.push_back({milliseconds(50), std::string(1, c)});
  const std::string cut = exchange(slow_head);
  EXPECT_EQ(status_line(cut), "HTTP/1.1 408 Request Timeout") << cut;
  EXPECT_EQ(body_of(cut), "Request Timeout: the request head did not arrive whole within 300 ms of its first byte");
}

// A body that pauses longer than the grace, within the pause bound, is
// served; one that pauses longer than the bound is cut, saying so. With no
// minimum rate the read time-out bounds the whole request.
TEST_F(ReadLimits, ABodyMayPauseWithinThePauseBound) {
  start({.threads = 1,
         .read_timeout = milliseconds(5000),
         .body_grace = milliseconds(200),
         .max_body_pause = milliseconds(1500),
         .min_body_rate = 100});
  const std::string half(500, 'b');
  const std::string paused = exchange({{milliseconds(0), head(1000) + half}, {milliseconds(700), half}});
  EXPECT_EQ(status_line(paused), "HTTP/1.1 200 OK") << paused;
  EXPECT_EQ(body_of(paused), "1000");

  const std::string too_long = exchange({{milliseconds(0), head(1000) + half}, {milliseconds(4000), half}});
  EXPECT_EQ(status_line(too_long), "HTTP/1.1 408 Request Timeout") << too_long;
  EXPECT_EQ(body_of(too_long), "Request Timeout: the request body paused for longer than 1500 ms");
}

TEST_F(ReadLimits, WithoutAMinimumRateTheReadTimeOutBoundsTheWholeRequest) {
  start({.threads = 1,
         .read_timeout = milliseconds(600),
         .body_grace = milliseconds(200),
         .max_body_pause = milliseconds(1500),
         .min_body_rate = 0});
  std::vector<Piece> upload{{milliseconds(0), head(1000)}};
  for (int i = 0; i < 10; ++i) upload.push_back({milliseconds(100), std::string(100, 'b')});
  const std::string reply = exchange(upload);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 408 Request Timeout") << reply;
  EXPECT_EQ(body_of(reply), "Request Timeout: the request did not arrive whole within 600 ms of its first byte");
}

// Keep-alive answers, whole or streamed, say how long an idle connection is
// kept; an answer that closes the connection does not.
TEST_F(ReadLimits, KeepAliveAnswersSayHowLongAnIdleConnectionIsKept) {
  start({.threads = 1, .idle_timeout = std::chrono::seconds(7)});
  tcp::socket socket(ctx_);
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
  std::string replies;
  asio::write(socket, asio::buffer(std::string("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n"
                                               "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"
                                               "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(replies), ec);
  const auto first = replies.find("HTTP/1.1 200 OK");
  const auto second = replies.find("HTTP/1.1 200 OK", first + 1);
  const auto third = replies.find("HTTP/1.1 200 OK", second + 1);
  ASSERT_NE(third, std::string::npos) << replies;
  EXPECT_NE(replies.substr(first, second - first).find("\r\nKeep-Alive: timeout=7\r\n"), std::string::npos) << replies;
  const std::string stream = replies.substr(second, third - second);
  EXPECT_NE(stream.find("text/event-stream"), std::string::npos) << replies;
  EXPECT_NE(stream.find("\r\nKeep-Alive: timeout=7\r\n"), std::string::npos) << replies;
  EXPECT_EQ(replies.substr(third).find("Keep-Alive"), std::string::npos) << replies;
}

}  // namespace
