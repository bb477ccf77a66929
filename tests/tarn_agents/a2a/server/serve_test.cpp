// serve: an application served with options of one's own until a stop
// signal, on the address they name and within the limits they set.

#include "tarn_agents/a2a/server/serve.hpp"

#include "support/free_port.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <pthread.h>

#include <csignal>
#include <future>
#include <string>
#include <thread>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using tarn_agents::testing::free_port;

std::string send_to(int port, const std::string& request) {
  asio::io_context ctx;
  tcp::socket socket(ctx);
  boost::system::error_code ec;
  for (int attempt = 0; attempt < 500; ++attempt) {  // until the server listens
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    if (!ec) break;
    socket.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  asio::write(socket, asio::buffer(request), ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

TEST(Serve, ServesWithTheOptionsGivenUntilAStopSignal) {
  a2a::WebApplication app;
  app.routes.push_back({"POST", "/size", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
                          co_return net::ServerResponse::text(std::to_string(ex.request().body.size()));
                        }});
  net::ServerOptions options = serve_options("127.0.0.1", free_port());
  EXPECT_GE(options.threads, 1);
  // The connection bounds as the server sets them: no share for one address
  // (all clients share a proxy's), the bound from the descriptor limit, raised.
  EXPECT_EQ(options.max_connections_per_address, 0u);
  EXPECT_FALSE(options.max_connections);
  EXPECT_TRUE(options.raise_open_files_limit);
  options.body_limit = 100;
  std::promise<pthread_t> serving;
  std::thread server([&] {
    StopSignals stop_signals;  // blocks SIGTERM in this thread, and the server's
    serving.set_value(pthread_self());
    serve(app, options, stop_signals);
  });
  const pthread_t serving_thread = serving.get_future().get();
  const std::string post = "POST /size HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: ";
  const std::string fits = send_to(options.port, post + "100\r\n\r\n" + std::string(100, 'b'));
  EXPECT_TRUE(fits.starts_with("HTTP/1.1 200 OK")) << fits;
  EXPECT_TRUE(fits.ends_with("\r\n\r\n100")) << fits;
  const std::string over = send_to(options.port, post + "101\r\n\r\n" + std::string(101, 'b'));
  EXPECT_TRUE(over.starts_with("HTTP/1.1 413")) << over;
  EXPECT_TRUE(over.ends_with("the request body is larger than the 100 bytes the server takes")) << over;
  pthread_kill(serving_thread, SIGTERM);
  server.join();
}

// The connection bounds reach the server too: with a share of one
// connection per address, a second connection from the address, while its
// first has a request under way, is answered 503 with Retry-After and closed;
// the first is answered once its request is whole.
TEST(Serve, ServesWithTheConnectionBoundsGiven) {
  a2a::WebApplication app;
  app.routes.push_back({"GET", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
                          co_return net::ServerResponse::text("ok");
                        }});
  net::ServerOptions options = serve_options("127.0.0.1", free_port());
  options.max_connections_per_address = 1;
  std::promise<pthread_t> serving;
  std::thread server([&] {
    StopSignals stop_signals;
    serving.set_value(pthread_self());
    serve(app, options, stop_signals);
  });
  const pthread_t serving_thread = serving.get_future().get();
  // The server's first connection, its request begun: busy, never closed to
  // make room; the second, taken after it (the listener's queue is in
  // order), finds the address at its share.
  asio::io_context ctx;
  tcp::socket held(ctx);
  boost::system::error_code ec;
  for (int attempt = 0; attempt < 500; ++attempt) {  // until the server listens
    held.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(options.port)}, ec);
    if (!ec) break;
    held.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(ec) << ec.message();
  asio::write(held, asio::buffer(std::string("GET /ok HTTP/1.1\r\n")), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string refused = send_to(options.port, "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
  asio::write(held, asio::buffer(std::string("Host: x\r\nConnection: close\r\n\r\n")), ec);
  std::string served;
  asio::read(held, asio::dynamic_buffer(served), ec);
  EXPECT_TRUE(served.ends_with("\r\n\r\nok")) << served;
  pthread_kill(serving_thread, SIGTERM);
  server.join();
}

}  // namespace
}  // namespace tarn_agents
