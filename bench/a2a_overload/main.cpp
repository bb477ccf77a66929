// bench_a2a_overload [seconds] [heads] [upload_kb]
// bench_a2a_overload --serve   (our echo server alone, default limits; prints LISTENING <port>)
//
// Our A2A server (this program with --serve, all cores, default
// ServerOptions) and the official JS SDK's express server (node, the npm
// peers of tests/interop), both answering message/send with an echo, each
// run as a child process on loopback. First, an honest slow upload: a
// message/send of `upload_kb` (default 90; 0 leaves it out) sent at 2 KiB/s,
// as `curl --limit-rate 2K` sends it, which outlasts a 30 s whole-request
// time-out: its answer, when it came and how much had been sent by then.
// Then, against each, a well-behaved client
// (8 keep-alive connections sending message/send one after another, opening
// a new connection when one is closed) runs `seconds` (default 10):
//   1. with no one else;
//   2. while 13 slow senders announce 12 x 10 MiB + 8 MiB between them and
//      send one body byte every 2 s (a connection that is cut opens again);
//   3. while `heads` connections (default 10,000) send only a head
//      ("Content-Length: 1") and hold on (one that is cut opens again).
// For each: requests/s, latency p50/p99, answers other than 200, and the
// longest time the client went without a 200; the server's memory before
// the heads and 30 s after their connections closed. Last, the server's memory
// while 40 chunked bodies of 9 MiB each withhold their end, and 3 s after
// their connections closed.
//
// The attack and the servers need about `heads` + 100 descriptors each: the
// program raises its descriptor limit to the hard limit (children inherit
// it); where the hard limit is lower, raise it first (`ulimit -Hn 20000` as
// root, or in /etc/security/limits.conf). Build it Release:
//   cmake --preset release && cmake --build build/release --target bench_a2a_overload
//   build/release/bench/a2a_overload/bench_a2a_overload

#include "child_process.hpp"
#include "percentile.hpp"

#include "tarn_agents/platform/a2a/agent_executor.hpp"
#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/a2a/server_application.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// --- our server ---

class EchoExecutor : public a2a::AgentExecutor {
 public:
  aio::awaitable<void> execute(const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> queue) override {
    co_await queue->enqueue_event(a2a::new_agent_text_message(context.get_user_input(), context.context_id()));
  }
  aio::awaitable<void> cancel(const a2a::RequestContext&, std::shared_ptr<a2a::EventQueue>) override { co_return; }
};

int serve() {
  const bench::ChildServing serving;  // first: the server's threads inherit its signal mask
  a2a::AgentCard card;
  card.name = "Echo";
  card.description = "Echoes.";
  card.url = "/";
  card.version = "1.0.0";
  card.protocol_version = "0.3.0";
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  auto handler = std::make_shared<a2a::DefaultRequestHandler>(std::make_shared<EchoExecutor>(),
                                                              std::make_shared<a2a::InMemoryTaskStore>());
  net::Server server({.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency())),
                      .idle_timeout = std::chrono::seconds(60)});
  a2a::A2AServerApplication(card, handler).build().mount(server);
  serving.announce_and_wait(server.start());
  server.stop(std::chrono::milliseconds(500));
  return 0;
}

// --- the well-behaved client ---

struct ClientRun {
  std::size_t ok = 0;
  std::size_t refused = 0;  // answers other than 200 and connections lost
  double seconds = 0;
  double longest_gap_s = 0;  // the longest time without a 200 after a refusal
  std::vector<double> latencies_ms;
};

struct ClientShared {
  Clock::time_point stop_at;
  ClientRun run;
  std::optional<Clock::time_point> failing_since;

  void failed() {
    ++run.refused;
    if (!failing_since) failing_since = Clock::now();
  }
  void answered(Clock::time_point start) {
    const auto now = Clock::now();
    ++run.ok;
    run.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - start).count());
    if (failing_since) {
      run.longest_gap_s = std::max(run.longest_gap_s, std::chrono::duration<double>(now - *failing_since).count());
      failing_since.reset();
    }
  }
};

std::string send_body(int connection, std::uint64_t n) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
         R"(,"method":"message/send","params":{"message":{"kind":"message","role":"user","messageId":"m-)" +
         std::to_string(connection) + "-" + std::to_string(n) + R"(","parts":[{"kind":"text","text":"hello echo"}]}}})";
}

asio::awaitable<void> client_connection(tcp::endpoint server, int connection, ClientShared& shared) {
  auto executor = co_await asio::this_coro::executor;
  std::uint64_t n = 0;
  while (Clock::now() < shared.stop_at) {
    tcp::socket socket(executor);
    auto [cec] = co_await socket.async_connect(server, tuple);
    if (cec) {
      shared.failed();
      asio::steady_timer pause(executor, std::chrono::milliseconds(10));
      co_await pause.async_wait(tuple);
      continue;
    }
    socket.set_option(tcp::no_delay(true));
    boost::beast::flat_buffer buffer;
    while (Clock::now() < shared.stop_at) {
      const auto start = Clock::now();
      http::request<http::string_body> request{http::verb::post, "/", 11};
      request.set(http::field::host, "127.0.0.1");
      request.set(http::field::content_type, "application/json");
      request.body() = send_body(connection, n++);
      request.prepare_payload();
      auto [wec, wn] = co_await http::async_write(socket, request, tuple);
      http::response<http::string_body> response;
      auto [rec, rn] = co_await http::async_read(socket, buffer, response, tuple);
      if (wec || rec) {
        shared.failed();
        break;
      }
      if (response.result_int() != 200 || response.body().find("hello echo") == std::string::npos) {
        shared.failed();
        if (!response.keep_alive()) break;
        continue;
      }
      shared.answered(start);
    }
  }
}

ClientRun run_client(int port, int seconds) {
  asio::io_context ctx(1);
  ClientShared shared;
  const auto start = Clock::now();
  shared.stop_at = start + std::chrono::seconds(seconds);
  const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  for (int i = 0; i < 8; ++i) asio::co_spawn(ctx, client_connection(server, i, shared), asio::detached);
  ctx.run();
  if (shared.failing_since)
    shared.run.longest_gap_s = std::max(shared.run.longest_gap_s,
                                        std::chrono::duration<double>(Clock::now() - *shared.failing_since).count());
  shared.run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(shared.run.latencies_ms.begin(), shared.run.latencies_ms.end());
  return shared.run;
}

void print_client(const char* phase, const ClientRun& r) {
  std::printf("  %-28s %7.0f requests/s, p50 %6.2f ms, p99 %7.2f ms, %zu refused or lost, longest without a 200 "
              "%.1f s\n",
              phase, static_cast<double>(r.ok) / r.seconds, bench::percentile(r.latencies_ms, 50),
              bench::percentile(r.latencies_ms, 99), r.refused, r.longest_gap_s);
}

// --- the attackers ---

struct AttackCounts {
  std::atomic<std::size_t> opened{0};
  std::atomic<std::size_t> status_408{0};
  std::atomic<std::size_t> status_503{0};
  std::atomic<std::size_t> other_end{0};  // closed without one of those
};

// One hostile connection after another: each sends `head`,
// then `drip` every `every` (nothing when empty) until the server answers or
// closes; then the next opens.
struct Hostile {
  tcp::endpoint server;
  std::string head;
  std::string drip;
  std::chrono::milliseconds every{0};
  AttackCounts* counts = nullptr;
  std::shared_ptr<std::atomic<bool>> stop;
};

asio::awaitable<void> hostile_connection(Hostile h) {
  auto executor = co_await asio::this_coro::executor;
  while (!*h.stop) {
    auto socket = std::make_shared<tcp::socket>(executor);
    auto [cec] = co_await socket->async_connect(h.server, tuple);
    if (cec) {
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(tuple);
      continue;
    }
    ++h.counts->opened;
    auto [wec, wn] = co_await asio::async_write(*socket, asio::buffer(h.head), tuple);
    if (wec) continue;
    auto ended = std::make_shared<bool>(false);
    auto dripping = std::make_shared<asio::steady_timer>(executor);
    if (!h.drip.empty()) {
      asio::co_spawn(
          executor,
          [socket, ended, dripping, h]() -> asio::awaitable<void> {
            while (!*ended && !*h.stop) {
              dripping->expires_after(h.every);
              co_await dripping->async_wait(tuple);
              if (*ended) co_return;
              co_await asio::async_write(*socket, asio::buffer(h.drip), tuple);
            }
          },
          asio::detached);
    }
    char answer[64];
    auto [rec, rn] = co_await socket->async_read_some(asio::buffer(answer), tuple);
    *ended = true;
    dripping->cancel();
    const std::string_view seen(answer, rec ? 0 : rn);
    if (seen.starts_with("HTTP/1.1 408")) {
      ++h.counts->status_408;
    } else if (seen.starts_with("HTTP/1.1 503")) {
      ++h.counts->status_503;
    } else {
      ++h.counts->other_end;
    }
    boost::system::error_code ignored;
    socket->close(ignored);
  }
}

// Runs `connections` hostile connections on a thread of their own until
// stopped (dropped).
class Attack {
 public:
  Attack(std::vector<Hostile> connections) {
    for (auto& h : connections) {
      h.counts = &counts_;
      h.stop = stop_;
      asio::co_spawn(ctx_, hostile_connection(std::move(h)), asio::detached);
    }
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~Attack() {
    *stop_ = true;
    ctx_.stop();
    thread_.join();
  }
  const AttackCounts& counts() const { return counts_; }
  std::string summary() const {
    std::ostringstream out;
    out << counts_.opened << " connections opened, " << counts_.status_408 << " cut with 408, "
        << counts_.status_503 << " refused 503, " << counts_.other_end << " closed otherwise";
    return out.str();
  }

 private:
  asio::io_context ctx_{1};
  AttackCounts counts_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

std::string post_head(const std::string& length_field) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + length_field + "\r\n\r\n";
}

std::vector<Hostile> slow_senders(int port) {
  const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  std::vector<Hostile> out;
  for (int i = 0; i < 13; ++i) {
    const std::size_t announced = i < 12 ? 10 * 1024 * 1024 : 8 * 1024 * 1024;
    out.push_back({server, post_head("Content-Length: " + std::to_string(announced)), "{",
                   std::chrono::milliseconds(2000)});
  }
  return out;
}

std::vector<Hostile> heads(int port, int count) {
  const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  std::vector<Hostile> out;
  for (int i = 0; i < count; ++i) out.push_back({server, post_head("Content-Length: 1"), "", {}});
  return out;
}

// 40 chunked bodies of 9 MiB, each withholding its last chunk: opened and
// sent in full on blocking sockets, then held `hold` and closed.
struct ChunkedMemory {
  long before_kb = 0, peak_kb = 0, after_kb = 0;
};

ChunkedMemory chunked_memory(int port, const bench::ChildServer& server) {
  ChunkedMemory m;
  m.before_kb = server.rss_kb();
  const std::size_t body = 9 * 1024 * 1024;
  std::ostringstream head;
  head << "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       << std::hex << body << "\r\n";
  const std::string start = head.str();
  const std::string data(body, ' ');
  asio::io_context ctx(1);
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::vector<std::thread> senders;
  for (int i = 0; i < 40; ++i) {
    sockets.push_back(std::make_unique<tcp::socket>(ctx));
    boost::system::error_code ec;
    sockets.back()->connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  }
  for (auto& socket : sockets) {
    senders.emplace_back([&socket, &start, &data] {
      boost::system::error_code ec;
      asio::write(*socket, asio::buffer(start), ec);
      asio::write(*socket, asio::buffer(data), ec);  // no last chunk: the body never ends
    });
  }
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    m.peak_kb = std::max(m.peak_kb, server.rss_kb());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& socket : sockets) {
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  }
  for (auto& sender : senders) sender.join();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  m.after_kb = server.rss_kb();
  return m;
}

// --- an honest slow upload ---

struct SlowUpload {
  std::string status;  // the answer's status line, or what ended it
  double seconds = 0;  // until the answer began to arrive
  std::size_t sent = 0;
  std::size_t body = 0;
  bool served() const { return status == "HTTP/1.1 200 OK"; }
};

// One message/send of about `kb` kB sent at `rate` bytes a second, in
// pieces every 125 ms, on a blocking socket; stops sending once an answer
// has begun to arrive.
SlowUpload slow_upload(int port, std::size_t kb, std::size_t rate) {
  SlowUpload out;
  const std::string prefix =
      R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":{"kind":"message","role":"user",)"
      R"("messageId":"slow-upload","parts":[{"kind":"text","text":")";
  const std::string suffix = R"("}]}}})";
  const std::string body = prefix + std::string(kb * 1000 - prefix.size() - suffix.size(), 'u') + suffix;
  out.body = body.size();
  const std::string head =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  asio::io_context ctx(1);
  tcp::socket socket(ctx);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  if (ec) {
    out.status = "no connection: " + ec.message();
    return out;
  }
  const auto start = Clock::now();
  asio::write(socket, asio::buffer(head), ec);
  const std::size_t piece = rate / 8;
  auto next = start;
  while (!ec && out.sent < body.size() && socket.available(ec) == 0 && !ec) {
    const std::size_t n = std::min(piece, body.size() - out.sent);
    asio::write(socket, asio::buffer(body.data() + out.sent, n), ec);
    if (!ec) out.sent += n;
    next += std::chrono::milliseconds(125);
    std::this_thread::sleep_until(next);
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    boost::system::error_code rec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), rec);
    if (reply.empty() && n > 0) out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    reply.append(buffer, n);
    if (rec || reply.find("\r\n") != std::string::npos) break;
  }
  out.status = reply.empty() ? "closed without an answer" : reply.substr(0, reply.find("\r\n"));
  if (reply.empty()) out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

struct Outcome {
  SlowUpload upload;
  ClientRun quiet, slow, flood;
  long before_flood_kb = 0, after_flood_kb = 0;  // the latter 30 s after the heads closed
  ChunkedMemory chunked;
};

Outcome measure(const char* name, bench::ChildServer& server, int seconds, int head_count, std::size_t upload_kb) {
  Outcome out;
  std::printf("%s (idle memory %ld kB)\n", name, server.rss_kb());
  if (upload_kb > 0) {
    out.upload = slow_upload(server.port(), upload_kb, 2048);
    std::printf("  an honest slow upload (%zu bytes at 2 KiB/s): %s after %.1f s, %zu bytes sent\n", out.upload.body,
                out.upload.status.c_str(), out.upload.seconds, out.upload.sent);
  }
  out.quiet = run_client(server.port(), seconds);
  print_client("alone:", out.quiet);
  {
    Attack attack(slow_senders(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out.slow = run_client(server.port(), seconds);
    print_client("with 13 slow senders:", out.slow);
    std::printf("    slow senders: %s\n", attack.summary().c_str());
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  out.before_flood_kb = server.rss_kb();
  {
    Attack attack(heads(server.port(), head_count));
    while (attack.counts().opened < static_cast<std::size_t>(head_count))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out.flood = run_client(server.port(), seconds);
    char phase[64];
    std::snprintf(phase, sizeof phase, "with %d heads:", head_count);
    print_client(phase, out.flood);
    std::printf("    heads: %s; server memory %ld kB\n", attack.summary().c_str(), server.rss_kb());
  }
  std::this_thread::sleep_for(std::chrono::seconds(30));
  out.after_flood_kb = server.rss_kb();
  std::printf("  memory %ld kB before the heads, %ld kB 30 s after they closed\n", out.before_flood_kb,
              out.after_flood_kb);
  out.chunked = chunked_memory(server.port(), server);
  std::printf("  40 chunked 9 MiB bodies without an end: memory %ld kB before, %ld kB at most while held, %ld kB 3 s "
              "after they closed\n",
              out.chunked.before_kb, out.chunked.peak_kb, out.chunked.after_kb);
  return out;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

int raise_descriptor_limit(int wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const int room = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 200;
  if (room < wanted) {
    std::printf("descriptor limit %d: %d heads instead of %d (raise the hard limit for more)\n",
                static_cast<int>(limit.rlim_cur), room, wanted);
    return room;
  }
  return wanted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return serve();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int head_count = raise_descriptor_limit(argc > 2 ? std::atoi(argv[2]) : 10000);
  const std::size_t upload_kb = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 90;
  std::printf("a2a_overload: a well-behaved client for %d s at a time; 13 slow senders; %d heads\n", seconds,
              head_count);
  Outcome ours, theirs;
  {
    bench::ChildServer server({bench::self_path(), "--serve"});
    ours = measure("ours (C++, all cores, default limits)", server, seconds, head_count, upload_kb);
  }
  {
    const std::string folder = std::string(TARN_SOURCE_DIR);
    bench::ChildServer server(
        {"node", "--expose-gc", folder + "/bench/a2a_throughput/js_echo_server.mjs", folder + "/tests/interop"});
    theirs = measure("JS SDK express server (node)", server, seconds, head_count, upload_kb);
  }
  auto rate = [](const ClientRun& r) { return static_cast<double>(r.ok) / r.seconds; };
  auto p99 = [](const ClientRun& r) { return bench::percentile(r.latencies_ms, 99); };
  std::printf("ratios (ours / JS): requests/s alone %.2fx, with slow senders %.2fx, with heads %.2fx; p99 alone "
              "%.2fx, with slow senders %.2fx, with heads %.2fx\n",
              ratio(rate(ours.quiet), rate(theirs.quiet)), ratio(rate(ours.slow), rate(theirs.slow)),
              ratio(rate(ours.flood), rate(theirs.flood)), ratio(p99(ours.quiet), p99(theirs.quiet)),
              ratio(p99(ours.slow), p99(theirs.slow)), ratio(p99(ours.flood), p99(theirs.flood)));
  std::printf("our share of requests/s under attack: %.0f%% with slow senders, %.0f%% with heads\n",
              100 * ratio(rate(ours.slow), rate(ours.quiet)), 100 * ratio(rate(ours.flood), rate(ours.quiet)));
  std::printf("memory 30 s after the heads closed, ours / JS: %.2fx (%ld kB / %ld kB)\n",
              ratio(static_cast<double>(ours.after_flood_kb), static_cast<double>(theirs.after_flood_kb)),
              ours.after_flood_kb, theirs.after_flood_kb);
  if (upload_kb > 0)
    std::printf("the honest slow upload: ours %s after %.1f s, JS %s after %.1f s\n",
                ours.upload.served() ? "served" : "refused", ours.upload.seconds,
                theirs.upload.served() ? "served" : "refused", theirs.upload.seconds);
  const bool upload_refused = upload_kb > 0 && !ours.upload.served();
  return ours.slow.longest_gap_s > 3 || ours.flood.longest_gap_s > 3 || upload_refused ? 1 : 0;
}
