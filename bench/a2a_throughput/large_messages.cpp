/*
 * Puts long texts on a loopback A2A server and reads the cost through the caller's gauges. A
 * request is built once in four pieces, and exchange sends it on a connection of its own and sorts
 * the answer into an Outcome. The one-at-a-time run calls exchange directly; the stream run goes
 * through drive_one, which repeats refused requests and records into one Shared, while
 * drive_small_sends probes beside it until the last stream is done. Results are taken out of
 * Shared after the client threads are joined. The idle readings are timed from the end of the last
 * burst, so they belong straight after it.
 */
#include "large_messages.hpp"

#include "percentile.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* WORDS[] = {"the",    "report", "of",      "quarterly", "sales",   "shows",   "growth",
                                 "in",     "north",  "region",  "while",     "costs",   "rose",    "by",
                                 "twelve", "per",    "cent",    "over",      "last",    "year",    "customers",
                                 "asked",  "for",    "delivery", "options",  "and",     "faster",  "support"};
constexpr std::size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

// A text of words, as long documents are (deflate finds what it finds in
// prose), exactly `bytes` long.
std::shared_ptr<const std::string> long_text(std::size_t bytes) {
  std::string text;
  // The last word may overshoot: at most bytes - 1 characters, then a space and nine letters, make
  // bytes + 9, which fits without a reallocation.
  text.reserve(bytes + 16);
  // A fixed seed gives the same text for the same length, so two servers are measured on equal
  // bytes. It must not be zero: the shifts and xors below would then stay at zero.
  std::uint64_t state = 88172645463325252ULL;
  while (text.size() < bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    if (!text.empty()) text += ' ';
    text += WORDS[state % WORD_COUNT];
  }
  // Cuts the last word wherever the length falls; zero bytes give an empty text.
  text.resize(bytes);
  // Shared, so that 300 requests of 1 MB hold one copy of the text and not 300.
  return std::make_shared<const std::string>(std::move(text));
}

// The pieces go out in the order head, before, text, after. Requests are handed around as const,
// since a retry sends the same one again while an earlier write may still hold it.
struct Request {
  std::string head;
  std::string before;  // the JSON up to the text
  std::shared_ptr<const std::string> text;
  std::string after;  // the JSON after the text
};

// "answer <text>": the echo agents open a task, report it working, answer
// with a short artifact and complete it.
Request large_request(int n, bool stream, std::shared_ptr<const std::string> text) {
  Request request;
  // The number serves as JSON-RPC id and in messageId, so it has to differ between the requests of
  // a run. The text is put in without escaping, which works because long_text yields just letters
  // and spaces.
  request.before = R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":")" +
                   (stream ? "message/stream" : "message/send") +
                   R"(","params":{"message":{"kind":"message","role":"user","messageId":"large-)" +
                   std::to_string(n) + R"(","parts":[{"kind":"text","text":"answer )";
  request.after = R"("}]}}})";
  // Content-Length counts the three JSON pieces and not the head; a change to either literal is
  // picked up here.
  const std::size_t length = request.before.size() + text->size() + request.after.size();
  request.head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Accept: text/event-stream\r\nConnection: close\r\nContent-Length: " +
                 std::to_string(length) + "\r\n\r\n";
  request.text = std::move(text);
  return request;
}

// The values index Shared::outcomes, whose size of four has to follow this list.
enum class Outcome { completed, refused, closed_unanswered, other };

// With a second's pause before each retry, a request is sent at most 31 times and pauses at most
// 30 s in total.
constexpr int MAX_RETRIES = 30;

// Written beside the reading, so that an answer sent before the whole body
// was taken is heard.
asio::awaitable<void> write_request(std::shared_ptr<tcp::socket> socket, std::shared_ptr<const Request> request) {
  // One gathered write over views of the pieces, so the long text is not copied into a joined
  // string. The views stay valid because the coroutine holds both pointers by value.
  const std::array<asio::const_buffer, 4> buffers{asio::buffer(request->head), asio::buffer(request->before),
                                                  asio::buffer(*request->text), asio::buffer(request->after)};
  // The error is dropped on purpose: a server may answer and close before it has taken the body,
  // and exchange judges by what it reads.
  co_await asio::async_write(*socket, buffers, asio::as_tuple(asio::use_awaitable));
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the step through unsigned
  // char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Sends the request on a new connection and reads the answer until the
// server closes it (the request asks for that) or a chunked answer ends (a
// server may keep an event stream's connection open).
asio::awaitable<Outcome> exchange(tcp::endpoint server, std::shared_ptr<const Request> request) {
  // Owned jointly with the detached writer, which may still be sending when this coroutine
  // returns; the socket closes once both have let go.
  auto socket = std::make_shared<tcp::socket>(co_await asio::this_coro::executor);
  auto [cec] = co_await socket->async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return Outcome::other;
  // The writer runs on the socket's own executor, a strand in the stream run, so that reading and
  // writing never touch the socket from two threads at once.
  asio::co_spawn(socket->get_executor(), write_request(socket, request), asio::detached);
  std::string head;   // the answer's first bytes
  std::string tail;   // the last bytes read, where the task's completion is looked for
  bool completed = false;
  std::size_t total = 0;
  std::array<char, 65536> buffer;
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      total += n;
      // Keeps the first 512 bytes, enough for the status line; Retry-After is looked for within
      // them too.
      if (head.size() < 512) head.append(buffer.data(), std::min(n, 512 - head.size()));
      tail.append(buffer.data(), n);
      // Searched before the tail is trimmed, so a whole read is covered. The marker has 19
      // characters: if 10 end one read and 9 begin the next, the 64 bytes kept join them again.
      if (!completed && tail.find(R"("state":"completed")") != std::string::npos) completed = true;
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
      // The last chunk of a chunked body: the line end of the data before it, then a chunk of size
      // zero. Without this check a kept-open connection would leave the loop waiting for a close.
      if (tail.ends_with("\r\n0\r\n\r\n")) break;
    }
    // Tested after the bytes are taken. End of file is the usual end here, so the error itself
    // decides nothing.
    if (ec) break;
  }
  if (total == 0) co_return Outcome::closed_unanswered;
  // Header names are case-insensitive, so the search is on lower case; the leading line break ties
  // it to the start of a header line. A 503 without the header counts as other.
  if (head.starts_with("HTTP/1.1 503") && lower(head).find("\r\nretry-after:") != std::string::npos)
    co_return Outcome::refused;
  if (head.starts_with("HTTP/1.1 200") && completed) co_return Outcome::completed;
  co_return Outcome::other;
}

// The mutex guards the two vectors and last_answer; the counters and the flag are atomic, as
// coroutines on two threads change them.
struct Shared {
  std::mutex mutex;
  std::vector<double> latency_ms;
  std::vector<double> small_ms;
  // Refusals are counted per answer and the other outcomes once per request, so the sum can exceed
  // the number of streams.
  std::array<std::atomic<int>, 4> outcomes{};
  std::atomic<int> left{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::atomic<bool> done{false};
  Clock::time_point last_answer;
};

// As a client that honours Retry-After: a refused request is sent again
// after the time the answer asked for (a second), its latency running on.
// An exchange counted among those in flight while it lasts.
asio::awaitable<Outcome> counted_exchange(tcp::endpoint server, std::shared_ptr<const Request> request,
                                          Shared& shared) {
  const int now = ++shared.in_flight;
  // Raises the maximum without a lock. With now 7 and most 5 it stores 7; if another thread has
  // stored 8 meanwhile, the failed exchange loads 8 into most and the loop ends.
  for (int most = shared.most_in_flight; now > most && !shared.most_in_flight.compare_exchange_weak(most, now);) {
  }
  const Outcome outcome = co_await exchange(server, request);
  --shared.in_flight;
  co_return outcome;
}

asio::awaitable<void> drive_one(tcp::endpoint server, std::shared_ptr<const Request> request, Shared& shared) {
  const auto start = Clock::now();
  Outcome outcome = co_await counted_exchange(server, request, shared);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // A refusal that is retried is counted inside the loop. One that comes after the last retry is
  // not: 31 refusals in a row give 30 refused and one other.
  for (int retries = 0; outcome == Outcome::refused && retries < MAX_RETRIES; ++retries) {
    ++shared.outcomes[static_cast<std::size_t>(Outcome::refused)];
    pause.expires_after(std::chrono::seconds(1));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    outcome = co_await counted_exchange(server, request, shared);
  }
  // Taken before the lock, so waiting for the mutex is not part of the latency.
  const auto end = Clock::now();
  // Still refused after every retry: a failure.
  const Outcome last = outcome == Outcome::refused ? Outcome::other : outcome;
  ++shared.outcomes[static_cast<std::size_t>(last)];
  {
    std::lock_guard lock(shared.mutex);
    if (outcome == Outcome::completed)
      shared.latency_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // The maximum, because coroutines may reach the lock in another order than their answers
    // ended.
    shared.last_answer = std::max(shared.last_answer, end);
  }
  // The atomic decrement lets a single coroutine see zero; that one stops the small sends.
  if (--shared.left == 0) shared.done = true;
}

// A small send every 50 ms on a keep-alive connection of its own while the
// large streams run: how long an ordinary request waits behind them.
asio::awaitable<void> drive_small_sends(tcp::endpoint server, Shared& shared) {
  tcp::socket socket(co_await asio::this_coro::executor);
  asio::steady_timer timer(socket.get_executor());
  auto [cec] = co_await socket.async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return;
  // Kept across the rounds, since a read may leave bytes beyond its message in it.
  boost::beast::flat_buffer buffer;
  // The flag is looked at once per round, so a send and its pause are finished before the loop
  // ends.
  for (int n = 0; !shared.done; ++n) {
    http::request<http::string_body> request{http::verb::post, "/", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
                     R"(,"method":"message/send","params":{"message":{"kind":"message","role":"user",)"
                     R"("messageId":"small-)" + std::to_string(n) + R"(","parts":[{"kind":"text","text":"hello"}]}}})";
    request.prepare_payload();
    const auto start = Clock::now();
    auto [wec, wn] = co_await http::async_write(socket, request, asio::as_tuple(asio::use_awaitable));
    http::response<http::string_body> response;
    auto [rec, rn] = co_await http::async_read(socket, buffer, response, asio::as_tuple(asio::use_awaitable));
    if (wec || rec) co_return;
    {
      std::lock_guard lock(shared.mutex);
      shared.small_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // The pause starts after the answer: an answer that takes 10 ms makes it one send every 60 ms.
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

tcp::endpoint local(int port) { return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}; }

}  // namespace

OneAtATime run_large_one_at_a_time(int port, bool stream, std::size_t text_bytes, int count,
                                   const ServerGauges& gauges) {
  const auto text = long_text(text_bytes);
  OneAtATime out;
  out.requests = count;
  // A fresh server's first large messages fault in the pages each of its
  // loops' allocator arenas then keeps (connections go to the loops in
  // turn): sent first and not counted, so the figure is the steady cost.
  const int warm_up = count;
  double cpu_before = gauges.cpu_seconds();
  // With a count of 20, i runs from -20 to 19: ids 0 to 19 warm up, ids 20 to 39 are measured. The
  // CPU reading is renewed at i = 0, which leaves the warm-up out.
  for (int i = -warm_up; i < count; ++i) {
    if (i == 0) cpu_before = gauges.cpu_seconds();
    asio::io_context client;
    auto request = std::make_shared<const Request>(large_request(i + warm_up, stream, text));
    Outcome outcome = Outcome::other;
    asio::co_spawn(client, exchange(local(port), request), [&](std::exception_ptr, Outcome o) { outcome = o; });
    // Returns when the exchange and its detached writer have both ended, so requests do not
    // overlap.
    client.run();
    if (i >= 0 && outcome != Outcome::completed) ++out.failures;
  }
  // Work the server defers (a stored task's deflate) is counted too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Seconds to milliseconds per request: 0.5 s over 20 requests gives 25 ms. The count is a
  // divisor and must be above zero.
  out.cpu_ms_per_request = (gauges.cpu_seconds() - cpu_before) * 1000.0 / count;
  return out;
}

LargeStreams run_large_streams(int port, int streams, std::size_t text_bytes, const ServerGauges& gauges,
                               std::size_t admitted_bytes) {
  LargeStreams out;
  out.admitted_bytes = admitted_bytes;
  out.streams = streams;
  out.text_bytes = text_bytes;
  const auto text = long_text(text_bytes);
  std::vector<std::shared_ptr<const Request>> requests;
  for (int i = 0; i < streams; ++i) requests.push_back(std::make_shared<const Request>(large_request(i, true, text)));

  Shared shared;
  // Set before a coroutine can run, as each one counts it down.
  shared.left = streams;
  out.rss_before_kb = gauges.rss_kb();
  // Starts at the reading before the load, so the growth computed from the peak cannot be
  // negative.
  std::atomic<long> peak{out.rss_before_kb};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      // The sampler is the sole writer of peak, so a load followed by a store is enough. A rise
      // shorter than the 10 ms between readings can be missed.
      peak = std::max(peak.load(), gauges.rss_kb());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  asio::io_context clients;
  const double cpu_before = gauges.cpu_seconds();
  const auto started = Clock::now();
  // One strand per request, so its coroutine and writer take turns although two threads run the
  // context. Nothing starts until clients.run().
  for (auto& request : requests)
    asio::co_spawn(asio::make_strand(clients), drive_one(local(port), request, shared), asio::detached);
  asio::co_spawn(asio::make_strand(clients), drive_small_sends(local(port), shared), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { clients.run(); });
  for (auto& t : threads) t.join();
  // Measured to the last answer and not to the join, which the small sends can delay by a round.
  out.seconds = std::chrono::duration<double>(shared.last_answer - started).count();
  out.ended = shared.last_answer;
  out.most_in_flight = shared.most_in_flight;
  // The sampler runs on through this second, so work the server does after its last answer still
  // shows in the peak and the CPU time.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  sampling = false;
  sampler.join();
  out.cpu_seconds = gauges.cpu_seconds() - cpu_before;
  out.rss_peak_kb = peak;
  out.rss_after_kb = gauges.rss_kb();
  out.completed = shared.outcomes[static_cast<std::size_t>(Outcome::completed)];
  out.refused = shared.outcomes[static_cast<std::size_t>(Outcome::refused)];
  out.closed_unanswered = shared.outcomes[static_cast<std::size_t>(Outcome::closed_unanswered)];
  out.other_failures = shared.outcomes[static_cast<std::size_t>(Outcome::other)];
  out.latency_ms = std::move(shared.latency_ms);
  out.small_send_latency_ms = std::move(shared.small_ms);
  // Sorted for percentile, and because the printing takes the last element as the maximum.
  std::sort(out.latency_ms.begin(), out.latency_ms.end());
  std::sort(out.small_send_latency_ms.begin(), out.small_send_latency_ms.end());
  return out;
}

// The rate counts completed streams, while CPU time is divided by all streams asked for: 270 of
// 300 completed in 3 s prints 90.0 requests/s. The guards print zero where nothing was measured.
void print_large_streams(const LargeStreams& s) {
  const auto& small = s.small_send_latency_ms;
  std::printf("  %d streams of %zu bytes: %d completed, %d refusals (503, sent again after Retry-After), %d closed without an answer, %d other "
              "failures in %.2f s (%.1f requests/s), latency ms p50 %.0f p99 %.0f max %.0f; server CPU %.1f ms per "
              "stream; RSS %ld -> peak %ld -> %ld kB a second later, peak growth %.1f bytes per byte in flight "
              "(%.0f MB at most); small sends meanwhile: %zu, ms p99 %.1f max %.1f\n",
              s.streams, s.text_bytes, s.completed, s.refused, s.closed_unanswered, s.other_failures, s.seconds,
              s.seconds > 0 ? s.completed / s.seconds : 0.0, percentile(s.latency_ms, 50),
              percentile(s.latency_ms, 99), s.latency_ms.empty() ? 0.0 : s.latency_ms.back(),
              s.streams ? s.cpu_seconds * 1000.0 / s.streams : 0.0, s.rss_before_kb, s.rss_peak_kb, s.rss_after_kb,
              s.peak_per_byte_in_flight(), s.bytes_in_flight() / 1e6, small.size(), percentile(small, 99), small.empty() ? 0.0 : small.back());
}

IdleMemory idle_memory_after(long start_kb, const std::vector<LargeStreams>& bursts, const ServerGauges& gauges) {
  IdleMemory out;
  out.start_kb = start_kb;
  for (const auto& burst : bursts) out.peak_kb = std::max(out.peak_kb, burst.rss_peak_kb);
  // Without a burst there is no end to count from; the later readings stay zero.
  if (bursts.empty()) return out;
  const auto last = bursts.back().ended;
  const auto reading_at = [&](int seconds) {
    // Waits for a point in time, so the readings do not drift by the time each takes. A point
    // already past returns at once, as the first does after the second run_large_streams has
    // waited.
    std::this_thread::sleep_until(last + std::chrono::seconds(seconds));
    return gauges.rss_kb();
  };
  out.after_1s_kb = reading_at(1);
  out.after_5s_kb = reading_at(5);
  out.after_15s_kb = reading_at(15);
  return out;
}

}  // namespace bench
