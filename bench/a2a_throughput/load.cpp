/*
 * Drives a loopback server with coroutines, one per connection, each on a strand of one
 * io_context. For sends, run_sends sets a time window and run_send_count a number of requests in
 * the same SendShared, and drive_all runs either to its end. A connection sends its next request
 * after the previous answer, so a slower server also receives fewer. For streams, run_streams
 * opens one connection per stream and reads the server's memory when the last has its first event.
 * Results are sorted after the threads are joined, as percentiles need them.
 */
#include "load.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Connection and number together make messageId unique: the eighth request of connection 3 is
// m-3-7. The text must stay the one drive_sends looks for in the answer.
std::string send_body(int connection, std::uint64_t n) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
         R"(,"method":"message/send","params":{"message":{"kind":"message","role":"user","messageId":"m-)" +
         std::to_string(connection) + "-" + std::to_string(n) +
         R"(","parts":[{"kind":"text","text":"hello echo"}]}}})";
}

// The time points are set before the coroutines start and then just read, so they need no lock;
// the mutex guards the latencies.
struct SendShared {
  Clock::time_point measure_from, stop_at;
  std::atomic<std::int64_t> remaining{INT64_MAX};  // requests left to send over all connections
  std::mutex mutex;
  std::vector<double> latencies_us;
  std::atomic<int> failures{0};
};

asio::awaitable<void> drive_sends(tcp::endpoint server, int connection, SendShared& shared) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [cec] = co_await socket.async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (cec) {
    ++shared.failures;
    co_return;
  }
  // Turns off Nagle's algorithm, so that a small request is not held back to be joined with later
  // data.
  socket.set_option(tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  // Collected per connection and merged once at the end, so that connections do not meet at the
  // mutex on each request.
  std::vector<double> mine;
  mine.reserve(1 << 16);
  for (std::uint64_t n = 0;; ++n) {
    auto start = Clock::now();
    // fetch_sub returns the value before it: with 1 left, one connection gets 1 and sends, the
    // next gets 0 and stops. The time is tested first, and a request begun before stop_at is still
    // finished and counted.
    if (start >= shared.stop_at || shared.remaining.fetch_sub(1) <= 0) break;
    http::request<http::string_body> request{http::verb::post, "/", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = send_body(connection, n);
    request.prepare_payload();
    auto [wec, wn] = co_await http::async_write(socket, request, asio::as_tuple(asio::use_awaitable));
    http::response<http::string_body> response;
    auto [rec, rn] = co_await http::async_read(socket, buffer, response, asio::as_tuple(asio::use_awaitable));
    // Status 200 is not enough, as a JSON-RPC error can come with it: the answer must hold a
    // result and the echoed text.
    if (wec || rec || response.result_int() != 200 || response.body().find("\"result\"") == std::string::npos ||
        response.body().find("hello echo") == std::string::npos) {
      ++shared.failures;
      // A failure ends this connection, so it adds at most one to the count; the latencies it has
      // gathered are still merged.
      break;
    }
    // Requests begun in the warm-up are sent and checked but give no latency.
    if (start >= shared.measure_from)
      mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::lock_guard lock(shared.mutex);
  shared.latencies_us.insert(shared.latencies_us.end(), mine.begin(), mine.end());
}

// all_open_ms and rss_open_kb have no lock: a single coroutine writes them, and they are read
// after the join.
struct StreamShared {
  Clock::time_point started;
  std::mutex mutex;
  std::vector<double> first_event_ms;
  std::atomic<int> opened{0};
  std::atomic<int> failures{0};
  int streams = 0;
  double all_open_ms = 0;
  long rss_open_kb = 0;
  const std::function<long()>* rss_kb = nullptr;
};

asio::awaitable<void> drive_stream(tcp::endpoint server, int n, int hold_ms, StreamShared& shared) {
  tcp::socket socket(co_await asio::this_coro::executor);
  const std::string body =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
      R"(,"method":"message/stream","params":{"message":{"kind":"message","role":"user","messageId":"s-)" +
      std::to_string(n) + R"(","parts":[{"kind":"text","text":"hold )" + std::to_string(hold_ms) + R"("}]}}})";
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Accept: text/event-stream\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  // Taken before connecting, so the time to the first event includes setting up the connection.
  const auto start = Clock::now();
  auto [cec] = co_await socket.async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (cec) {
    ++shared.failures;
    co_return;
  }
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  std::string received;
  // May read past the delimiter. The surplus stays in received, where the later wait for
  // completion searches first, so an end that came along with the first event is not missed.
  auto [fec, fn] = co_await asio::async_read_until(socket, asio::dynamic_buffer(received), "data:",
                                                   asio::as_tuple(asio::use_awaitable));
  if (wec || fec) {
    ++shared.failures;
    co_return;
  }
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  {
    std::lock_guard lock(shared.mutex);
    shared.first_event_ms.push_back(first_ms);
  }
  // Just one coroutine sees the count reach the number of streams, and it takes both readings. If
  // a stream fails before its first event, the count falls short and both stay zero. For the
  // memory to cover open streams, hold_ms must outlast the opening of them all.
  if (++shared.opened == shared.streams) {
    shared.all_open_ms = std::chrono::duration<double, std::milli>(Clock::now() - shared.started).count();
    shared.rss_open_kb = (*shared.rss_kb)();
  }
  // Wait for the end of the task, then let go.
  auto [eec, en] = co_await asio::async_read_until(socket, asio::dynamic_buffer(received), "\"completed\"",
                                                   asio::as_tuple(asio::use_awaitable));
  // A stream can count as opened and, if it is cut off before completion, as a failure too.
  if (eec) ++shared.failures;
}

}  // namespace

namespace {

SendLoad drive_all(SendShared& shared, int port, int connections, int client_threads) {
  asio::io_context clients;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  for (int i = 0; i < connections; ++i)
    asio::co_spawn(asio::make_strand(clients), drive_sends(endpoint, i, shared), asio::detached);
  std::vector<std::thread> threads;
  // These threads do all the client work, so at least one is needed.
  for (int i = 0; i < client_threads; ++i) threads.emplace_back([&] { clients.run(); });
  for (auto& t : threads) t.join();
  SendLoad out;
  out.latencies_us = std::move(shared.latencies_us);
  std::sort(out.latencies_us.begin(), out.latencies_us.end());
  // Successful requests begun in the window; failed ones appear in failures alone.
  out.requests = out.latencies_us.size();
  out.failures = shared.failures.load();
  return out;
}

}  // namespace

SendLoad run_sends(int port, int seconds, int connections, int client_threads) {
  SendShared shared;
  shared.measure_from = Clock::now() + std::chrono::milliseconds(500);
  shared.stop_at = shared.measure_from + std::chrono::seconds(seconds);
  SendLoad out = drive_all(shared, port, connections, client_threads);
  // The length of the window, not the time until the last answer was read.
  out.seconds = seconds;
  return out;
}

SendLoad run_send_count(int port, std::int64_t requests, int connections) {
  SendShared shared;
  const auto start = Clock::now();
  shared.measure_from = start;
  // No time limit, so the remaining count ends the run; with measure_from at the start, each
  // success is measured.
  shared.stop_at = Clock::time_point::max();
  shared.remaining = requests;
  SendLoad out = drive_all(shared, port, connections, 1);
  // Includes connecting, unlike the fixed window of run_sends.
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

StreamLoad run_streams(int port, int streams, int hold_ms, const std::function<long()>& rss_kb) {
  StreamShared shared;
  shared.streams = streams;
  // A pointer to the caller's function, valid throughout because the threads are joined before
  // this returns.
  shared.rss_kb = &rss_kb;
  StreamLoad out;
  out.streams = streams;
  // Read before the first connection, as the base for the growth per stream.
  out.rss_before_kb = rss_kb();
  asio::io_context clients;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  shared.started = Clock::now();
  for (int i = 0; i < streams; ++i)
    asio::co_spawn(asio::make_strand(clients), drive_stream(endpoint, i, hold_ms, shared), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { clients.run(); });
  for (auto& t : threads) t.join();
  out.opened = shared.opened.load();
  out.failures = shared.failures.load();
  out.all_open_ms = shared.all_open_ms;
  out.rss_open_kb = shared.rss_open_kb;
  out.first_event_ms = std::move(shared.first_event_ms);
  std::sort(out.first_event_ms.begin(), out.first_event_ms.end());
  return out;
}

}  // namespace bench
