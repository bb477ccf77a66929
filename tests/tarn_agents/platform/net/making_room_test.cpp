// What makes room at the server's bound (ServerOptions, "Connections") while
// one address (127.0.0.1) holds it, and another (127.0.0.2) sends honest
// GETs: heads that never end, a byte at a time; bodies dribbled just above
// the minimum rate; a keep-alive pool that reuses its connections sooner
// than any settling time, with more connections than the bound. The
// holder's connections that are closed are opened again, as an attacker or
// a pool does.
//
// Times here bound a lock-out, never speed: before, the honest client waited
// for the heads' read time-out (30 s), for the bodies' end (minutes), or for
// good behind the pool.

#include "tarn_agents/platform/net/server.hpp"
#include "raw_connections.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

// Named: the folder's tests are compiled as one unit.
namespace making_room {

using namespace std::chrono_literals;
using namespace tarn_agents::testing::raw;

constexpr const char* HOLDER = "127.0.0.1";
constexpr const char* HONEST = "127.0.0.2";
constexpr std::size_t BOUND = 8;
constexpr std::size_t HELD = BOUND + 4;  // some wait in the listen queue

bool whole_ok(const std::string& data) { return data.starts_with("HTTP/1.1 200 OK\r\n") && data.ends_with("\r\n\r\nok"); }

const net::ServerOptions WITH_BOUND{.threads = 2, .idle_timeout = 60s, .max_connections = BOUND};

void add_routes(net::Server& server) {
  server.route("GET", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("ok");
  });
  server.route("POST", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("ok");
  });
}

// An honest GET from HONEST on a connection of its own, answered within
// `limit` while `meanwhile` keeps the holder going.
bool answered(int port, Clock::duration limit, const std::function<void()>& meanwhile) {
  Fd fd = connect_from(HONEST, port);
  if (!fd || !send_all(fd, "GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")) return false;
  return whole_ok(read_until(fd, limit, whole_ok, meanwhile).data);
}

// Connections from HOLDER that each send `opening`, then `piece` every
// `every`, never ending their request; what the server answered those it
// closed.
struct Dribblers {
  int port;
  std::string opening, piece;
  Clock::duration every;
  std::vector<Fd> connections;
  std::vector<Clock::time_point> next;
  std::size_t closed = 0, answered_408 = 0;

  void start() {
    for (std::size_t i = 0; i < HELD; ++i) {
      connections.push_back(connect_from(HOLDER, port));
      send_all(connections.back(), opening);
      next.push_back(Clock::now() + every);
    }
  }
  void operator()() {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Read read;
      if (!read_available(connections[i], read) || !read.data.empty()) {
        ++closed;
        answered_408 += read.data.starts_with("HTTP/1.1 408 ") ? 1 : 0;
        connections[i] = connect_from(HOLDER, port);  // again, as an attacker does
        send_all(connections[i], opening);
        next[i] = now + every;
      } else if (now >= next[i]) {
        ::send(connections[i].get(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        next[i] = now + every;
      }
    }
  }
};

// One address's slow heads, or bodies dribbled at 1,100 bytes a second (the
// minimum rate is 1,024), fill the bound and the listen queue: the slow
// ones make room, answered 408, and the honest GETs are answered.
TEST(MakingRoom, SlowRequestsOfOneAddressMakeRoomForAnotherAddress) {
  struct Case {
    const char* what;
    std::string opening, piece;
    Clock::duration every;
  };
  const std::vector<Case> cases = {
      {"heads a byte every 150 ms", "GET /ok HTTP/1.1\r\nHost: a\r\nX-Slow: ", "a", 150ms},
      {"bodies at 1,100 bytes a second",
       "POST /ok HTTP/1.1\r\nHost: a\r\nContent-Length: 900000\r\n\r\n", std::string(110, 'b'), 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    net::Server server(WITH_BOUND);
    add_routes(server);
    const int port = server.start();
    Dribblers holder{port, c.opening, c.piece, c.every};
    holder.start();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(answered(port, 20s, std::ref(holder))) << "GET " << i;
    std::fprintf(stderr, "%s: %zu closed, %zu of them answered 408\n", c.what, holder.closed, holder.answered_408);
    EXPECT_GT(holder.answered_408, 0u);
    server.stop(100ms);  // the requests still dribbling would have the whole grace
  }
}

// A keep-alive pool from one address, more connections than the bound,
// each sending its next GET about 100 ms after its answer (sooner than
// 250 ms): idle between requests they make room at once, and a new client
// from another address is answered. The pool goes on: a request sent on a
// connection as it was closed is sent again on a new one.
TEST(MakingRoom, AKeepAlivePoolPollingOverTheBoundLetsANewClientIn) {
  net::Server server(WITH_BOUND);
  add_routes(server);
  const int port = server.start();
  const std::string get = "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Pooled {
    Fd fd;
    std::string data;
    bool waiting = false;
    Clock::time_point next{};
  };
  std::vector<Pooled> pool(HELD);
  std::size_t served = 0, resent = 0;
  auto poll_pool = [&] {
    const auto now = Clock::now();
    for (auto& pooled : pool) {
      if (!pooled.fd) {
        pooled.fd = connect_from(HOLDER, port);
        pooled.data.clear();
        if (pooled.waiting) ++resent;
        pooled.waiting = pooled.fd && send_all(pooled.fd, get);
        continue;
      }
      if (pooled.waiting) {
        Read read;
        const bool open = read_available(pooled.fd, read);
        pooled.data += read.data;
        if (whole_ok(pooled.data)) {
          ++served;
          pooled.data.clear();
          pooled.waiting = false;
          pooled.next = now + 100ms;
        } else if (!open) {
          pooled.fd = Fd();  // closed as it was sent: again on a new connection
        }
      } else if (now >= pooled.next) {
        Read read;
        if (!read_available(pooled.fd, read)) {
          pooled.fd = Fd();  // closed while idle
          continue;
        }
        pooled.waiting = send_all(pooled.fd, get);
        if (!pooled.waiting) pooled.fd = Fd();
      }
    }
  };
  const auto warm_until = Clock::now() + 1s;
  while (Clock::now() < warm_until) {
    poll_pool();
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(answered(port, 20s, poll_pool)) << "GET " << i;
  std::fprintf(stderr, "pool: %zu served, %zu sent again\n", served, resent);
  EXPECT_GT(served, 0u);
  server.stop();
}

}  // namespace making_room
