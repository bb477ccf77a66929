// Requests made on one loop share its open connections: a host the loop has
// talked to is not connected to again, whether the requests come one after
// another or many at once, and a kept connection that the server has closed
// meanwhile costs a fresh connect, never a failed request.

#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;
namespace asio = boost::asio;

namespace {

// An HTTP/1.1 server that counts the connections it accepts and answers
// each GET with "ok"; with `one_answer_each` it closes a connection after
// its first answer, without saying so, as a server whose idle time-out
// struck would.
class CountingServer {
 public:
  explicit CountingServer(bool one_answer_each) : one_answer_each_(one_answer_each) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~CountingServer() {
    ctx_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int connections() const { return accepted_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      ++accepted_;
      serve(std::make_shared<Connection>(std::move(socket)));
      accept();
    });
  }

  struct Connection {
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    asio::streambuf request;
  };

  void serve(std::shared_ptr<Connection> c) {
    asio::async_read_until(c->socket, c->request, "\r\n\r\n", [this, c](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      c->request.consume(n);
      static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      asio::async_write(c->socket, asio::buffer(answer), [this, c](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        if (one_answer_each_) {
          c->socket.close();
        } else {
          serve(c);
        }
      });
    });
  }

  bool one_answer_each_;
  asio::io_context ctx_;
  asio::ip::tcp::acceptor acceptor_{ctx_};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

aio::awaitable<std::vector<std::string>> get_all(std::string url, int count) {
  aio::CompletionQueue<std::string> queue(co_await aio::current_executor());
  for (int i = 0; i < count; ++i) {
    queue.spawn([](std::string u) -> aio::awaitable<std::string> { co_return (co_await net::Client().get(u)).body; }(url));
  }
  std::vector<std::string> bodies;
  while (auto done = co_await queue.next()) bodies.push_back(done->second);
  co_return bodies;
}

}  // namespace

TEST(ConnectionReuse, RequestsOneAfterAnotherOnALoopUseOneConnection) {
  CountingServer server(false);
  auto bodies = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i) out.push_back((co_await net::Client().get(server.url())).body);
    co_return out;
  });
  EXPECT_EQ(bodies, std::vector<std::string>(5, "ok"));
  EXPECT_EQ(server.connections(), 1);
}

TEST(ConnectionReuse, ABurstBeyondOneMultiIsServedAndItsConnectionsReused) {
  CountingServer server(false);
  constexpr int burst = 150;  // more transfers than one multi takes
  auto bodies = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    auto first = co_await get_all(server.url(), burst);
    auto second = co_await get_all(server.url(), burst);
    first.insert(first.end(), second.begin(), second.end());
    co_return first;
  });
  EXPECT_EQ(bodies, std::vector<std::string>(2 * burst, "ok"));
  EXPECT_LE(server.connections(), burst + burst / 2);  // most of the second burst reuses
}

TEST(ConnectionReuse, AKeptConnectionTheServerClosedCostsAConnectNotARequest) {
  // With a pause the close has arrived when the next request looks for a
  // connection; without one the request may go out on the closing connection
  // and must be sent again on a new one.
  for (auto pause : {std::chrono::milliseconds(20), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(pause.count());
    CountingServer server(true);
    auto bodies = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      for (int i = 0; i < 4; ++i) {
        out.push_back((co_await net::Client().get(server.url())).body);
        co_await aio::sleep(pause);
      }
      co_return out;
    });
    EXPECT_EQ(bodies, std::vector<std::string>(4, "ok"));
    EXPECT_EQ(server.connections(), 4);
  }
}
