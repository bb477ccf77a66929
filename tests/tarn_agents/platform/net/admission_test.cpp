// The server under overload, against raw sockets: a request that would take
// it over its limits (requests or announced body bytes being served) is
// answered 503 with Retry-After and the busy answer before its body is
// read; requests that fit are served; every share is given back once its
// request is done, whether it was answered or never arrived whole.

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Requests to /hold are served until the test lets them go; /size answers
// the length of the body it got.
struct HeldServer {
  explicit HeldServer(net::ServerOptions options) : server(options) {
    auto released = released_;
    auto holding = holding_;
    server.route("POST", "/hold", [released, holding](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      ++*holding;
      while (!*released) co_await aio::sleep(std::chrono::milliseconds(2));
      co_return net::ServerResponse::text("held " + std::to_string(ex.request().body.size()));
    });
    server.route("POST", "/size", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text(std::to_string(ex.request().body.size()));
    });
    server.busy_answer([](std::string_view) {
      return net::ServerResponse::text(R"({"busy":true})", 500, "application/json");
    });
    port = server.start();
  }
  ~HeldServer() { server.stop(); }

  tcp::socket connect() {
    tcp::socket socket(ctx);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    return socket;
  }
  // Waits (without a time limit: the test's own time-out is the bound) until
  // `count` requests are inside /hold.
  void wait_holding(int count) const {
    while (*holding_ < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void release() { *released_ = true; }

  asio::io_context ctx;
  net::Server server;
  int port = 0;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> holding_ = std::make_shared<std::atomic<int>>(0);
};

std::string head(const std::string& path, std::size_t body_bytes) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body_bytes) + "\r\n\r\n";
}

// Reads until the server closes the connection.
std::string read_all(tcp::socket& socket) {
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

std::string send_whole(tcp::socket& socket, const std::string& path, std::size_t body_bytes) {
  asio::write(socket, asio::buffer(head(path, body_bytes) + std::string(body_bytes, 'b')));
  return read_all(socket);
}

}  // namespace

TEST(Admission, RequestsOverTheLimitsAreAnsweredBusyUnreadAndTheOthersServed) {
  struct Case {
    const char* name;
    std::size_t max_requests;
    std::size_t max_bytes;
    std::vector<std::size_t> held;  // bodies of the requests being served
    std::size_t newcomer;           // body of the request that comes meanwhile
    bool refused;
  };
  const std::vector<Case> cases = {
      {"as many requests as allowed", 2, 0, {10, 10}, 10, true},
      {"one request fewer than allowed", 3, 0, {10, 10}, 10, false},
      {"bytes that would pass the limit", 0, 1000, {600}, 401, true},
      {"bytes that reach the limit exactly", 0, 1000, {600}, 400, false},
      {"a lone request larger than the bytes allowed", 0, 1000, {}, 5000, false},
      {"no limits", 0, 0, {6000, 6000, 6000}, 6000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer served({.threads = 2,
                       .max_requests_in_flight = c.max_requests,
                       .max_body_bytes_in_flight = c.max_bytes,
                       .busy_retry_after = std::chrono::seconds(7)});
    std::vector<tcp::socket> held;
    for (std::size_t bytes : c.held) {
      held.push_back(served.connect());
      asio::write(held.back(), asio::buffer(head("/hold", bytes) + std::string(bytes, 'h')));
    }
    served.wait_holding(static_cast<int>(c.held.size()));

    auto newcomer = served.connect();
    if (c.refused) {
      // Only the head is sent: the answer must not wait for the body.
      asio::write(newcomer, asio::buffer(head("/size", c.newcomer)));
      const std::string reply = read_all(newcomer);
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << reply;
      EXPECT_NE(reply.find("\r\nRetry-After: 7\r\n"), std::string::npos) << reply;
      EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
      EXPECT_NE(reply.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << reply;
      EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"busy\":true}")) << reply;
    } else {
      const std::string reply = send_whole(newcomer, "/size", c.newcomer);
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::to_string(c.newcomer))) << reply;
    }

    served.release();
    for (std::size_t i = 0; i < held.size(); ++i) {
      const std::string reply = read_all(held[i]);
      EXPECT_TRUE(reply.ends_with("\r\n\r\nheld " + std::to_string(c.held[i]))) << reply;
    }
    // Every share was given back: the newcomer comes in now.
    auto again = served.connect();
    EXPECT_TRUE(send_whole(again, "/size", c.newcomer).starts_with("HTTP/1.1 200 OK"));
  }
}

// A request whose body never arrives whole (its client leaves, or is too
// slow) frees its place as well as one that is answered.
TEST(Admission, ARequestThatNeverArrivesWholeGivesItsPlaceBack) {
  HeldServer served({.threads = 1,
                     .read_timeout = std::chrono::milliseconds(200),
                     .max_requests_in_flight = 1,
                     .max_body_bytes_in_flight = 0});
  auto leaving = served.connect();
  asio::write(leaving, asio::buffer(head("/size", 100) + "only ten b"));
  leaving.shutdown(tcp::socket::shutdown_send);  // gone with 90 bytes owed
  EXPECT_EQ(read_all(leaving), "");              // the server closed its side: it is done with it
  auto slow = served.connect();
  asio::write(slow, asio::buffer(head("/size", 100) + "only ten b"));
  EXPECT_TRUE(read_all(slow).starts_with("HTTP/1.1 408 Request Timeout"));
  auto next = served.connect();
  const std::string reply = send_whole(next, "/size", 100);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
}
