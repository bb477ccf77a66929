// bench_http_echo [seconds] [connections] [server_threads] [client_threads]
//
// Starts the server on an ephemeral loopback port with one route that
// echoes a tiny JSON body, then drives it from the same process: each
// connection is kept alive and sends its next POST as soon as the previous
// answer is read. Prints requests per second and latency percentiles over
// the measured window (a short warm-up is not counted).

#include "tarn_agents/platform/net/server.hpp"
#include "percentile.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net = tarn_agents::net;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using bench::percentile;

namespace {

constexpr const char* BODY = R"({"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {}})";

struct Load {
  Clock::time_point measure_from, stop_at;
  std::mutex mutex;
  std::vector<double> latencies_us;  // of the measured window, all connections
  std::atomic<int> failures{0};
};

asio::awaitable<void> drive(tcp::endpoint server, Load& load) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(server, asio::use_awaitable);
  socket.set_option(tcp::no_delay(true));
  http::request<http::string_body> request{http::verb::post, "/echo", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = BODY;
  request.prepare_payload();
  boost::beast::flat_buffer buffer;
  std::vector<double> mine;
  mine.reserve(1 << 16);
  for (;;) {
    auto start = Clock::now();
    if (start >= load.stop_at) break;
    auto [wec, wn] = co_await http::async_write(socket, request, asio::as_tuple(asio::use_awaitable));
    http::response<http::string_body> response;
    auto [rec, rn] = co_await http::async_read(socket, buffer, response, asio::as_tuple(asio::use_awaitable));
    if (wec || rec || response.result_int() != 200 || response.body() != BODY) {
      ++load.failures;
      break;
    }
    if (start >= load.measure_from) mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::lock_guard lock(load.mutex);
  load.latencies_us.insert(load.latencies_us.end(), mine.begin(), mine.end());
}

int arg(int argc, char** argv, int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = arg(argc, argv, 1, 3);
  const int connections = arg(argc, argv, 2, 32);
  const int server_threads = arg(argc, argv, 3, 2);
  const int client_threads = arg(argc, argv, 4, 2);

  net::Server server({.threads = server_threads});
  server.route("POST", "/echo", [](net::Exchange& ex) -> asio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text(ex.request().body, 200, "application/json");
  });
  int port = server.start();

  Load load;
  const auto warm_up = std::chrono::milliseconds(500);
  load.measure_from = Clock::now() + warm_up;
  load.stop_at = load.measure_from + std::chrono::seconds(seconds);
  asio::io_context clients;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  for (int i = 0; i < connections; ++i)
    asio::co_spawn(asio::make_strand(clients), drive(endpoint, load), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < client_threads; ++i) threads.emplace_back([&] { clients.run(); });
  for (auto& t : threads) t.join();
  server.stop();

  auto& lat = load.latencies_us;
  std::sort(lat.begin(), lat.end());
  double rate = static_cast<double>(lat.size()) / seconds;
  std::printf("http_echo: %d connections, server threads %d, client threads %d, %d s\n", connections,
              server_threads, client_threads, seconds);
  std::printf("  requests/s %.0f  (%zu requests, %d failures)\n", rate, lat.size(), load.failures.load());
  std::printf("  latency us: p50 %.0f  p90 %.0f  p99 %.0f  p99.9 %.0f  max %.0f\n", percentile(lat, 50),
              percentile(lat, 90), percentile(lat, 99), percentile(lat, 99.9), lat.empty() ? 0.0 : lat.back());
  return load.failures.load() == 0 ? 0 : 1;
}
