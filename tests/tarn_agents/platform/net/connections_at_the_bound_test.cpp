// Loads a user meets where the connection bounds come from the descriptor
// limit (Debian shells and systemd services give 1024): many streams from
// one address (every client behind a reverse proxy), new connections at the
// server's bound, more connections than the bound. Each in a child process
// whose descriptor limit is set, soft and hard (the server raises the soft
// limit to the hard one), with the client forked before the server starts.
// No connection whose request was sent may be closed unanswered or reset:
// each is served, or answered with a status.

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "support/child_process.hpp"
#include "raw_connections.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

// Named: the folder's tests are compiled as one unit.
namespace at_the_bound {

using namespace std::chrono_literals;
using tarn_agents::testing::end_child_hung_after;
using tarn_agents::testing::reports_no_fault;
using namespace tarn_agents::testing::raw;

constexpr const char* CLIENT = "127.0.0.1";
constexpr const char* CONTROL = "127.0.0.2";

// The hard descriptor limit of this process: what a forked client may hold.
rlim_t hard_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_max;
}

// A client that needs `descriptors` raises its soft limit to them.
bool client_may_hold(rlim_t descriptors) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur >= descriptors) return true;
  if (limit.rlim_max < descriptors) return false;
  limit.rlim_cur = descriptors;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Forks `client` (given the server's port; its exit code is the test's),
// then serves it with the process's descriptor limit set to `descriptors`,
// soft and hard, until it is done.
int serve_with_descriptors(rlim_t descriptors, net::ServerOptions options,
                           const std::function<void(net::Server&)>& routes, const std::function<int(int)>& client) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return 20;
  const pid_t child = ::fork();  // before any thread of the server's
  if (child < 0) return 21;
  if (child == 0) {
    ::alarm(110);
    ::close(pipe_ends[1]);
    int port = 0;
    if (::read(pipe_ends[0], &port, sizeof port) != sizeof port) ::_exit(22);
    ::_exit(client(port));
  }
  ::close(pipe_ends[0]);
  const rlimit limit{descriptors, descriptors};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 23;
  int code = 0;
  {
    net::Server server(std::move(options));
    routes(server);
    const int port = server.start();
    if (::write(pipe_ends[1], &port, sizeof port) != sizeof port) return 24;
    int status = 0;
    ::waitpid(child, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 25;
    server.stop();
  }
  return code;
}

void in_child(const std::function<int()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        std::exit(body());
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

// An answer whose head and Content-Length body have all arrived.
bool whole_answer(const std::string& data) {
  const auto head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const auto at = data.find("Content-Length: ");
  if (at == std::string::npos || at > head_end) return false;
  return data.size() >= head_end + 4 + std::strtoul(data.c_str() + at + 16, nullptr, 10);
}

bool whole_ok(const std::string& data) { return data.starts_with("HTTP/1.1 200 OK\r\n") && whole_answer(data); }

void add_ok_route(net::Server& server) {
  server.route("GET", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("ok");
  });
}

// How the reads of `reads` ended, for a line on the standard error.
std::string tally(const std::vector<Read>& reads, const std::function<bool(const std::string&)>& good) {
  int served = 0, empty = 0, reset = 0, timed_out = 0, other = 0;
  for (const auto& read : reads) {
    if (good(read.data)) {
      ++served;
    } else if (read.reset) {
      ++reset;
    } else if (read.timed_out) {
      ++timed_out;
    } else if (read.data.empty()) {
      ++empty;
    } else {
      ++other;
    }
  }
  return std::to_string(served) + " served, " + std::to_string(empty) + " closed empty, " + std::to_string(reset) +
         " reset, " + std::to_string(timed_out) + " timed out, " + std::to_string(other) + " cut short";
}

// ---------------------------------------------------------------------------
// 600 concurrent streams from one address, under 1024 descriptors: all are
// served (one address had a share of 352 of them before).

constexpr int STREAMS = 600;

const std::string STREAM_END = "0\r\n\r\n";

int open_streams(int port) {
  if (!client_may_hold(STREAMS + 64)) return 30;
  std::vector<Fd> streams;
  for (int i = 0; i < STREAMS; ++i) {
    Fd fd = connect_from(CLIENT, port);
    if (!fd || !send_all(fd, "GET /stream HTTP/1.1\r\nHost: a\r\n\r\n")) break;
    streams.push_back(std::move(fd));
  }
  if (streams.size() != STREAMS) {
    std::fprintf(stderr, "%zu of %d streams could be opened\n", streams.size(), STREAMS);
    return 31;
  }
  auto first = [](const std::string& data) { return data.find("data: first\n\n") != std::string::npos; };
  const auto began = read_all(streams, 60s, first);
  std::fprintf(stderr, "first events: %s\n", tally(began, first).c_str());
  for (const auto& read : began)
    if (!first(read.data)) return 32;
  // Every stream has its first bytes: they may end.
  Fd control = connect_from(CONTROL, port);
  if (!control || !send_all(control, "GET /release HTTP/1.1\r\nHost: a\r\n\r\n")) return 33;
  auto ended = [](const std::string& data) {
    return data.find("data: last\n\n") != std::string::npos && data.ends_with(STREAM_END);
  };
  const auto ends = read_all(streams, 60s, ended);
  std::fprintf(stderr, "ends: %s\n", tally(ends, ended).c_str());
  for (const auto& read : ends)
    if (!ended(read.data)) return 34;
  return 0;
}

void add_stream_routes(net::Server& server) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/stream", [released](net::Exchange& exchange) -> aio::awaitable<net::ServerResponse> {
    co_await exchange.start_sse();
    co_await exchange.send_data("first");
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!released->load() && std::chrono::steady_clock::now() < deadline) co_await aio::sleep(50ms);
    co_await exchange.send_data("last");
    co_return net::ServerResponse{};
  });
  server.route("GET", "/release", [released](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    released->store(true);
    co_return net::ServerResponse::text("released");
  });
}

TEST(ConnectionsAtTheBound, SixHundredConcurrentStreamsFromOneAddressAreServedUnder1024Descriptors) {
  if (hard_limit() < STREAMS + 64) GTEST_SKIP() << "the client cannot hold " << STREAMS << " connections here";
  in_child([] { return serve_with_descriptors(1024, {.threads = 2}, add_stream_routes, open_streams); });
}

// ---------------------------------------------------------------------------
// At the server's bound (704 with 1024 descriptors), held by idle
// connections, new connections that send their request at once are all
// answered: the idle ones make room, and none of the new ones is closed in
// their place, however soon after its accept it is looked at.

constexpr int BOUND_OF_1024 = 704;
constexpr int NEWCOMERS = 300;

int newcomers_at_the_bound(int port) {
  if (!client_may_hold(BOUND_OF_1024 + NEWCOMERS + 64)) return 40;
  std::vector<Fd> held;
  for (int i = 0; i < BOUND_OF_1024; ++i) {
    Fd fd = connect_from(CLIENT, port);
    if (!fd || !send_all(fd, "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n")) return 41;
    if (!whole_ok(read_until(fd, 30s, whole_ok).data)) return 42;
    held.push_back(std::move(fd));
  }
  std::vector<Fd> newcomers;
  for (int i = 0; i < NEWCOMERS; ++i) {
    Fd fd = connect_from(CLIENT, port);
    if (!fd || !send_all(fd, "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n")) return 43;
    newcomers.push_back(std::move(fd));
  }
  const auto reads = read_all(newcomers, 60s, whole_ok);
  std::fprintf(stderr, "newcomers: %s\n", tally(reads, whole_ok).c_str());
  for (const auto& read : reads)
    if (!whole_ok(read.data)) return 44;
  return 0;
}

TEST(ConnectionsAtTheBound, NewConnectionsThatSentTheirRequestAreAllAnswered) {
  if (hard_limit() < BOUND_OF_1024 + NEWCOMERS + 64)
    GTEST_SKIP() << "the client cannot hold " << BOUND_OF_1024 + NEWCOMERS << " connections here";
  in_child([] {
    return serve_with_descriptors(1024, {.threads = 2, .idle_timeout = 60s}, add_ok_route, newcomers_at_the_bound);
  });
}

// ---------------------------------------------------------------------------
// More connections than the bound (128 with 256 descriptors), all from one
// address and all sending their request at once, some keeping their
// connection, some closing it after the answer: each is served, or (with a
// share set for the address) answered 503; none is reset or closed empty.

constexpr int OVER_THE_BOUND = 400;

int over_the_bound(int port, bool share_set) {
  if (!client_may_hold(OVER_THE_BOUND + 64)) return 50;
  std::vector<Fd> connections;
  for (int i = 0; i < OVER_THE_BOUND; ++i) {
    Fd fd = connect_from(CLIENT, port);
    const std::string request =
        i % 2 == 0 ? "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n" : "GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    if (!fd || !send_all(fd, request)) return 51;
    connections.push_back(std::move(fd));
  }
  auto served_or_busy = [share_set](const std::string& data) {
    return whole_ok(data) || (share_set && data.starts_with("HTTP/1.1 503 ") && whole_answer(data) &&
                              data.find("Retry-After: 1\r\n") != std::string::npos);
  };
  const auto reads = read_all(connections, 60s, served_or_busy);
  std::fprintf(stderr, "%s: %s\n", share_set ? "with a share of 64" : "without a share",
               tally(reads, served_or_busy).c_str());
  std::size_t served = 0;
  for (const auto& read : reads) {
    if (!served_or_busy(read.data)) return 52;
    served += whole_ok(read.data) ? 1 : 0;
  }
  if (served < 64) return 53;
  return 0;
}

TEST(ConnectionsAtTheBound, MoreConnectionsThanTheBoundAreEachServedOrAnswered) {
  if (hard_limit() < OVER_THE_BOUND + 64) GTEST_SKIP() << "the client cannot hold " << OVER_THE_BOUND << " connections";
  for (const bool share_set : {false, true}) {
    SCOPED_TRACE(share_set ? "with a share of 64" : "without a share");
    in_child([share_set] {
      return serve_with_descriptors(
          256, {.threads = 2, .idle_timeout = 60s, .max_connections_per_address = share_set ? 64u : 0u},
          add_ok_route, [share_set](int port) { return over_the_bound(port, share_set); });
    });
  }
}

}  // namespace at_the_bound
