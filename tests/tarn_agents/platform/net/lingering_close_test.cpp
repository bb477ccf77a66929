// A connection that ends after its answer (RFC 9112 9.6) is closed by the
// server's side first; what the client still sends is read and dropped
// before the close, within bounds. Closing with bytes unread makes the
// kernel reset the connection, and the reset destroys the part of the
// answer the client has not read yet. Raw clients on loopback write more
// after their request and read a large answer slowly.

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <string>
#include <thread>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

// Named: the folder's tests are compiled as one unit.
namespace lingering_close {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const std::string LARGE(256 * 1024, 'x');
const std::string MORE(64 * 1024, 'y');

tcp::socket connect(asio::io_context& ctx, int port) {
  tcp::socket socket(ctx);
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  return socket;
}

// Reads 4 KiB at a time, a millisecond apart, until the server's end;
// what came, and how the reading ended ("end of file" when the server
// closed its side and the answer came whole).
std::pair<std::string, std::string> read_slowly(tcp::socket& socket) {
  std::string data;
  char buffer[4096];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    data.append(buffer, n);
    if (ec) return {data, ec == asio::error::eof ? "end of file" : ec.message()};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The whole answer of LARGE, as the client read it.
void expect_whole_answer(const std::pair<std::string, std::string>& read) {
  const auto& [reply, ended] = read;
  EXPECT_EQ(ended, "end of file");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply.substr(0, 200);
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + LARGE)) << reply.size() << " bytes read";
}

// Each request whose connection ends after the answer: the client sends 64
// KiB more right behind it and reads the 256 KiB answer slowly. Every try
// reads the whole answer (each was cut by a reset after a few KiB when the
// server closed both ways at once).
TEST(LingeringClose, AClientStillSendingReadsTheWholeAnswer) {
  net::Server server({.threads = 2});
  server.route("POST", "/large", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text(LARGE);
  });
  const int port = server.start();
  const std::pair<const char*, std::string> requests[] = {
      {"Connection: close", "POST /large HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello"},
      {"HTTP/1.0 with a chunked body",
       "POST /large HTTP/1.0\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
  };
  asio::io_context ctx;
  for (const auto& [name, request] : requests) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      SCOPED_TRACE(std::string(name) + ", try " + std::to_string(attempt));
      auto socket = connect(ctx, port);
      asio::write(socket, asio::buffer(request + MORE));
      expect_whole_answer(read_slowly(socket));
    }
  }
  server.stop();
}

// A server that stops answers the request in progress and ends its
// connection: the client that still sends reads the whole answer too.
TEST(LingeringClose, AClientStillSendingReadsTheWholeAnswerOfAStoppingServer) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    auto started = std::make_shared<std::promise<void>>();
    net::Server server({.threads = 1});
    server.route("POST", "/large", [started](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
      started->set_value();
      co_await aio::sleep(std::chrono::milliseconds(200));  // the stop begins meanwhile
      co_return net::ServerResponse::text(LARGE);
    });
    const int port = server.start();
    asio::io_context ctx;
    auto socket = connect(ctx, port);
    asio::write(socket, asio::buffer("POST /large HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello" + MORE));
    started->get_future().wait();
    std::thread stopper([&] { server.stop(); });
    expect_whole_answer(read_slowly(socket));
    socket.close();
    stopper.join();
  }
}

// What the client sends after the answer is dropped up to a bound: a client
// that never stops sending has its connection closed, once it sent more
// than the bound (in a burst), or, trickling, once a stopping server's
// grace has passed; the stop is not held longer by it.
TEST(LingeringClose, AClientThatNeverStopsSendingIsNotWaitedForWithoutEnd) {
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "a trickle while the server stops" : "a burst");
    net::Server server({.threads = 1});
    server.route("POST", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text("ok");
    });
    const int port = server.start();
    asio::io_context ctx;
    auto socket = connect(ctx, port);
    asio::write(socket, asio::buffer(std::string(
                            "POST /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi")));
    std::thread stopper;
    if (stopping) stopper = std::thread([&] { server.stop(std::chrono::milliseconds(300)); });
    // 64 MiB in a burst, or 1 KiB every 20 ms for a minute: far past what
    // is dropped, or than the stop waits for. The server closes first.
    const std::string piece(stopping ? 1024 : 64 * 1024, 'z');
    boost::system::error_code ec;
    for (int i = 0; i < (stopping ? 3000 : 1024) && !ec; ++i) {
      asio::write(socket, asio::buffer(piece), ec);
      if (stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ec) << "the server took all that was sent after its answer";
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(server.running(), !stopping);
  }
}

}  // namespace lingering_close
