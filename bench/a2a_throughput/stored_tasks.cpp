#include "stored_tasks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* WORDS[] = {
    "the",     "weather", "in",      "paris",   "is",      "sunny",    "and",      "warm",    "with",   "a",
    "light",   "breeze",  "from",    "west",    "today",   "tomorrow", "rain",     "may",     "come",   "later",
    "evening", "expect",  "clouds",  "over",    "north",   "coast",    "while",    "south",   "stays",  "dry",
    "average", "high",    "of",      "twenty",  "degrees", "low",      "twelve",   "night",   "winds",  "calm",
    "report",  "says",    "river",   "levels",  "normal",  "traffic",  "heavy",    "near",    "centre", "museum",
    "opens",   "at",      "nine",    "closes",  "six",     "tickets",  "cost",     "fifteen", "euros",  "online",
    "booking", "advised", "during",  "summer",  "months",  "visitors", "should",   "bring",   "water",  "hats",
    "search",  "found",   "several", "results", "about",   "local",    "events",   "concert", "square", "market",
};
constexpr std::size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

// About 500 characters of words, different for every task.
std::string task_text(std::uint64_t n) {
  std::uint64_t state = n * 6364136223846793005ULL + 1442695040888963407ULL;
  std::string text;
  while (text.size() < 500) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    if (!text.empty()) text += ' ';
    text += WORDS[(state >> 33) % WORD_COUNT];
  }
  return text;
}

struct Shared {
  std::atomic<int> next{0};
  int tasks = 0;
  std::atomic<int> failures{0};
  std::atomic<long> result_bytes{0};
  std::atomic<int> answered{0};
};

asio::awaitable<void> drive(tcp::endpoint server, Shared& shared) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [cec] = co_await socket.async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (cec) {
    ++shared.failures;
    co_return;
  }
  boost::beast::flat_buffer buffer;
  for (int n = shared.next++; n < shared.tasks; n = shared.next++) {
    http::request<http::string_body> request{http::verb::post, "/", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":{"kind":"message",)"
                     R"("role":"user","messageId":"t-)" +
                     std::to_string(n) + R"(","parts":[{"kind":"text","text":"store )" + task_text(n) + R"("}]}}})";
    request.prepare_payload();
    auto [wec, wn] = co_await http::async_write(socket, request, asio::as_tuple(asio::use_awaitable));
    http::response<http::string_body> response;
    auto [rec, rn] = co_await http::async_read(socket, buffer, response, asio::as_tuple(asio::use_awaitable));
    const auto& body = response.body();
    if (wec || rec || response.result_int() != 200 || body.find("\"completed\"") == std::string::npos) {
      ++shared.failures;
      co_return;
    }
    const auto result = body.find("\"result\":");
    if (result != std::string::npos) shared.result_bytes += static_cast<long>(body.size() - result - 10);
    ++shared.answered;
  }
}

// Asks the server to settle (see the header), then lets it be a moment.
void settle(int port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  if (ec) return;
  http::request<http::empty_body> request{http::verb::get, "/debug/settle", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(socket, request, ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!ec) http::read(socket, buffer, response, ec);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

StoredTasks run_stored_tasks(int port, int tasks, int connections, const std::function<long()>& rss_kb) {
  StoredTasks out;
  settle(port);
  out.rss_before_kb = rss_kb();
  Shared shared;
  shared.tasks = tasks;
  const auto start = std::chrono::steady_clock::now();
  asio::io_context clients;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  for (int i = 0; i < connections; ++i) asio::co_spawn(asio::make_strand(clients), drive(endpoint, shared), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { clients.run(); });
  for (auto& t : threads) t.join();
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  settle(port);
  out.rss_after_kb = rss_kb();
  out.tasks = shared.answered.load();
  out.failures = shared.failures.load();
  out.task_json_bytes = out.tasks ? static_cast<double>(shared.result_bytes.load()) / out.tasks : 0.0;
  return out;
}

}  // namespace bench
