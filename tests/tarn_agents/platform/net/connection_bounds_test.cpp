// The bounds on the connections a server holds (ServerOptions,
// "Connections"), from raw clients on addresses of the loopback network
// (127.0.0.1 the flooding client, 127.0.0.2 another, 127.0.0.3 a third).
// Every connection counts, idle or lingering ones too. At the server's bound
// a slow read, a lingering (for Connections::SETTLED), then an idle
// connection of the heaviest address is closed to make room (one that never
// had a request only when no address has either), the longest waiting
// first, and only when nothing of a request has arrived on it; with none to
// close, a new connection waits for a place. An address at its share (none by
// default) has its own idle connection closed, else its new connection is
// answered 503. With the bound that the descriptor limit gives (256 here, in
// a child process of its own), one address holding idle or lingering
// connections past it does not keep another address from being answered
// while it holds them. A failed accept is logged at most once a second, with
// a count.
//
// Times here bound a lock-out, never speed: without the bounds, the client of
// another address waited until the flood's connections ended (about 28 s for
// idle ones, 10 s for lingering ones); its answer must come while the flood
// is still held, well within those.

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/server/detail/connections.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "raw_connections.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

// Named: the folder's tests are compiled as one unit.
namespace connection_bounds {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarn_agents::testing::end_child_hung_after;
using tarn_agents::testing::LogCapture;
using tarn_agents::testing::reports_no_fault;

constexpr const char* FLOODER = "127.0.0.1";
constexpr const char* OTHER = "127.0.0.2";
constexpr const char* THIRD = "127.0.0.3";

const std::string KEPT_GET = "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n";
const std::string CLOSING_GET = "GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

using tarn_agents::testing::raw::connect_from;
using tarn_agents::testing::raw::Fd;
using tarn_agents::testing::raw::Read;
using tarn_agents::testing::raw::read_until;
using tarn_agents::testing::raw::send_all;

bool whole_ok_answer(const std::string& data) {
  return data.starts_with("HTTP/1.1 200 OK\r\n") && data.ends_with("\r\n\r\nok");
}

// A GET from `source` on a connection of its own, answered 200 within
// `limit`; why not, when it is not.
std::optional<std::string> not_answered(const char* source, int port, Clock::duration limit,
                                        const std::function<void()>& meanwhile = {}) {
  Fd fd = connect_from(source, port);
  if (!fd) return "could not connect";
  if (!send_all(fd, CLOSING_GET)) return "the request could not be sent (connection closed)";
  const Read read = read_until(fd, limit, whole_ok_answer, meanwhile);
  if (whole_ok_answer(read.data)) return std::nullopt;
  if (read.timed_out) return "no answer within the limit";
  return "the connection was closed, after '" + read.data.substr(0, 100) + "'";
}

// The server closed the connection (or reset it): for a connection to which
// the server has sent nothing, any sign at all; for one answered and
// lingering (the server's side shut already), its reset, which a byte sent
// after the server's close brings back.
bool closed_by_server(const Fd& fd, bool answered) {
  pollfd events{fd.get(), static_cast<short>(answered ? 0 : POLLIN | POLLRDHUP), 0};
  if (::poll(&events, 1, 0) <= 0) return false;
  return (events.revents & (POLLERR | POLLHUP)) != 0 || (!answered && events.revents != 0);
}

// Waits up to `limit` for one of `connections` to be closed by the server.
bool one_closed_within(const std::vector<Fd>& connections, bool answered, Clock::duration limit,
                       const std::function<void()>& meanwhile = {}) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (meanwhile) meanwhile();
    for (const auto& fd : connections)
      if (closed_by_server(fd, answered)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool closed_within(const Fd& connection, bool answered, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!closed_by_server(connection, answered)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::size_t closed_count(const std::vector<Fd>& connections, bool answered) {
  std::size_t closed = 0;
  for (const auto& fd : connections) closed += closed_by_server(fd, answered) ? 1 : 0;
  return closed;
}

// A connection from `source` whose keep-alive GET has been answered: the
// server took it, and it now waits for its next request (idle).
Fd idle_connection(const char* source, int port) {
  Fd fd = connect_from(source, port);
  EXPECT_TRUE(fd) << source;
  if (!fd) return fd;
  EXPECT_TRUE(send_all(fd, KEPT_GET));
  const Read read = read_until(fd, 30s, whole_ok_answer);
  EXPECT_TRUE(whole_ok_answer(read.data)) << source << ": " << read.data.substr(0, 200);
  return fd;
}

// A byte to each connection, a few times a second: what a client that
// keeps its lingering connections alive sends.
struct Trickle {
  const std::vector<Fd>& connections;
  Clock::duration every;
  Clock::time_point last{};
  void operator()() {
    const auto now = Clock::now();
    if (now - last < every) return;
    last = now;
    for (const auto& fd : connections) ::send(fd.get(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
};

// ---------------------------------------------------------------------------
// The count itself.

using net::detail::Connections;
using Kind = Connections::Step::Kind;
using Wake = Connections::Wake;

// A time at which a connection made closable now has waited long enough to
// be closed to make room.
Connections::clock::time_point settled() { return Connections::clock::now() + Connections::SETTLED + 50ms; }

Connections::Address address(const char* text) {
  return net::detail::Admission::address_of(boost::asio::ip::make_address(text));
}

Connections::Step admit(Connections& connections, const char* client, Connections::Slot& slot,
                        Connections::clock::time_point at = Connections::clock::now()) {
  return connections.admit(address(client), slot, at);
}

TEST(ConnectionCount, TheBoundFromTheDescriptorLimitLeavesRoomForTheApplication) {
  using net::detail::connection_bound_for;
  EXPECT_EQ(connection_bound_for(256), 128u);
  EXPECT_EQ(connection_bound_for(1024), 704u);
  EXPECT_EQ(connection_bound_for(65536), 49088u);
  EXPECT_EQ(connection_bound_for(524288), 393152u);
  EXPECT_GE(connection_bound_for(4), 1u);
  EXPECT_GT(net::detail::descriptor_limit(), 0u);
}

// At its share an address's new connection takes the place of the address's
// own longest idle connection, once that one has settled, never another
// address's; with none, it is counted to be answered 503, and the refused
// ones are no part of the share.
TEST(ConnectionCount, AnAddressAtItsShareClosesItsOwnLongestIdleConnectionElseItIsRefused) {
  Connections connections;
  connections.configure({.total = 10, .per_address = 2}, {});
  Connections::Slot other, first, second;
  EXPECT_EQ(admit(connections, "10.0.0.2", other).kind, Kind::taken);
  other.idle(false);  // idle longest, but another address's
  EXPECT_EQ(admit(connections, "10.0.0.1", first).kind, Kind::taken);
  EXPECT_EQ(admit(connections, "10.0.0.1", second).kind, Kind::taken);
  std::vector<Connections::Slot> refused(2);
  for (auto& slot : refused) {
    EXPECT_EQ(admit(connections, "10.0.0.1", slot, settled()).kind, Kind::refused);
    EXPECT_TRUE(slot.refused());
  }
  EXPECT_EQ(connections.total(), 5u);
  EXPECT_EQ(connections.of(address("10.0.0.1")), 4u);
  refused.clear();
  first.idle(false);
  std::this_thread::sleep_for(1ms);
  second.idle(false);
  Connections::Slot third;
  EXPECT_EQ(admit(connections, "10.0.0.1", third).kind, Kind::refused) << "nothing has settled yet";
  third.release();
  const auto step = admit(connections, "10.0.0.1", third, settled());
  EXPECT_EQ(step.kind, Kind::claim);
  EXPECT_TRUE(first.claimed());
  EXPECT_FALSE(second.claimed());
  EXPECT_FALSE(other.claimed());
  EXPECT_EQ(first.wake(false), Wake::close);  // nothing arrived: its session closes it
  first.release();
  EXPECT_EQ(admit(connections, "10.0.0.1", third).kind, Kind::taken);
  EXPECT_FALSE(third.refused());
  const auto closed = connections.take_closed_to_make_room();
  EXPECT_EQ(closed.at_share, 1u);
  EXPECT_EQ(closed.at_bound, 0u);
  other.release();
  second.release();
  third.release();
  EXPECT_EQ(connections.total(), 0u);
  EXPECT_EQ(connections.of(address("10.0.0.1")), 0u);
}

// At the server's bound: a lingering connection that has lingered SETTLED,
// then one idle between requests, at once, of the heaviest address that has
// one; only then one that never had a request, once it has waited SETTLED.
// Of each kind the longest waiting. One whose request arrived meanwhile is
// kept, and the next is claimed; with none, the new connection waits.
// Of the lingering and idle connections the one that has waited longest
// goes first, whatever its address: by address, a busy keep-alive pool's
// connections, idle between two polls, would go before another client's
// long idle one. Those that never had a request go last.
TEST(ConnectionCount, AtTheBoundLingeringThenTheLongestIdleOfAnyAddressAreClosedFirst) {
  Connections connections;
  connections.configure({.total = 6, .per_address = 0}, {});
  std::vector<Connections::Slot> heavy(4);
  std::vector<Connections::Slot> light(2);
  for (auto& slot : heavy) EXPECT_EQ(admit(connections, "10.0.0.1", slot).kind, Kind::taken);
  for (auto& slot : light) EXPECT_EQ(admit(connections, "10.0.0.3", slot).kind, Kind::taken);
  Connections::Slot newcomer;
  auto step = admit(connections, "10.0.0.2", newcomer, settled());
  EXPECT_EQ(step.kind, Kind::wait) << "none idle or lingering";
  EXPECT_FALSE(newcomer);
  // In this order, a millisecond apart (the waits are told apart by microseconds).
  const std::vector<std::function<void()>> made_closable = {
      [&] { heavy[3].idle(true); },   // never had a request: waits longest
      [&] { light[0].idle(false); },  // between two requests
      [&] { heavy[2].idle(false); },
      [&] { heavy[0].idle(false); },
      [&] { heavy[1].lingering(); },  // lingers: its answer is out
  };
  for (const auto& make : made_closable) {
    make();
    std::this_thread::sleep_for(1ms);
  }
  // At once: idle between requests, though the lingering one has not
  // lingered long enough yet; the lighter address's, idle longest.
  step = admit(connections, "10.0.0.2", newcomer);
  EXPECT_EQ(step.kind, Kind::claim);
  EXPECT_TRUE(light[0].claimed());
  EXPECT_FALSE(heavy[2].claimed());
  EXPECT_EQ(light[0].wake(true), Wake::kept);  // its next request had come
  const std::vector<Connections::Slot*> claimed_in_turn = {&heavy[1], &heavy[2], &heavy[0], &heavy[3]};
  std::vector<Connections::Slot> newcomers;
  for (auto* claimed : claimed_in_turn) {
    SCOPED_TRACE(claimed - (claimed >= &heavy.front() && claimed <= &heavy.back() ? &heavy.front() : &light.front()));
    EXPECT_EQ(admit(connections, "10.0.0.2", newcomer, settled()).kind, Kind::claim);
    for (auto* slot : {&heavy[0], &heavy[1], &heavy[2], &heavy[3], &light[0]})
      EXPECT_EQ(slot->claimed(), slot == claimed);
    EXPECT_EQ(claimed->wake(false), Wake::close);
    claimed->release();  // its session closes it
    EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::taken);
    newcomers.push_back(std::move(newcomer));
  }
  EXPECT_EQ(connections.take_closed_to_make_room().at_bound, 4u);
  EXPECT_EQ(admit(connections, "10.0.0.4", newcomer, settled()).kind, Kind::wait) << "none idle now";
  heavy.clear();
  light.clear();
  newcomers.clear();
  EXPECT_EQ(connections.total(), 0u);
}

// While a claim is being answered no other connection is claimed for the
// new one: a change that gives no place back (another connection turning
// idle) wakes the caller, and closing a second idle connection then would
// close two for one. Once the claim is answered (kept), or its answer has
// been waited for CLAIM_ANSWER_WAIT, the next is claimed.
TEST(ConnectionCount, NoSecondConnectionIsClaimedWhileAClaimIsAnswered) {
  Connections connections;
  connections.configure({.total = 3, .per_address = 0}, {});
  std::vector<Connections::Slot> slots(3);
  for (auto& slot : slots) admit(connections, "10.0.0.1", slot);
  slots[0].idle(false);
  slots[1].idle(false);
  Connections::Slot newcomer;
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::claim);
  EXPECT_TRUE(slots[0].claimed());
  slots[2].idle(false);  // a change
  const auto step = admit(connections, "10.0.0.2", newcomer);
  EXPECT_EQ(step.kind, Kind::wait);
  EXPECT_LE(step.until, Connections::clock::now() + Connections::CLAIM_ANSWER_WAIT);
  EXPECT_FALSE(slots[1].claimed());
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer, step.until).kind, Kind::claim) << "its answer waited for long enough";
  EXPECT_TRUE(slots[1].claimed());
  EXPECT_EQ(slots[1].wake(true), Wake::kept);
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer, step.until).kind, Kind::claim) << "kept: the next";
  EXPECT_TRUE(slots[2].claimed());
  slots.clear();
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::taken);
}

// At the server's bound a request read slowly goes first, of the address
// that reads the most: a head still arriving HEAD_WITHIN after its first
// byte (a body behind SLOW_BODY_RATE alike), not before. One claimed that
// catches up, or whose request comes whole, before its session answers the
// claim is kept, and the next is claimed.
TEST(ConnectionCount, AtTheBoundSlowReadsAreClosedFirstOfTheAddressThatReadsTheMost) {
  Connections connections;
  connections.configure({.total = 6, .per_address = 0}, {});
  std::vector<Connections::Slot> heavy(4);    // the most connections, reading one
  std::vector<Connections::Slot> readers(2);  // reading two
  for (auto& slot : heavy) admit(connections, "10.0.0.1", slot);
  for (auto& slot : readers) admit(connections, "10.0.0.3", slot);
  const auto slow_at = Connections::clock::now() + Connections::HEAD_WITHIN;
  heavy[0].idle(false);
  heavy[1].reading(slow_at);
  readers[0].reading(slow_at + 2ms);
  readers[1].reading(slow_at + 1ms);
  Connections::Slot newcomer;
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer, slow_at - 100ms).kind, Kind::claim);
  EXPECT_TRUE(heavy[0].claimed()) << "none slow yet: the idle one";
  heavy[0].release();
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::taken);
  const auto later = slow_at + 10ms;
  Connections::Slot second;
  EXPECT_EQ(admit(connections, "10.0.0.2", second, later).kind, Kind::claim);
  EXPECT_TRUE(readers[1].claimed()) << "of the address reading the most, the one slow longest";
  readers[1].reading(Connections::clock::now() + 1s);  // caught up: kept
  EXPECT_FALSE(readers[1].claimed());
  EXPECT_EQ(admit(connections, "10.0.0.2", second, later + 30ms).kind, Kind::claim);
  EXPECT_TRUE(readers[0].claimed());
  readers[0].read_on();  // its request came whole: kept
  EXPECT_FALSE(readers[0].claimed());
  EXPECT_EQ(admit(connections, "10.0.0.2", second, later + 60ms).kind, Kind::claim);
  EXPECT_TRUE(heavy[1].claimed());
  heavy[1].reading(Connections::clock::now());  // read on, still slow: the claim stands
  EXPECT_TRUE(heavy[1].claimed());
  heavy[1].release();  // its session answered 408 and closed it
  EXPECT_EQ(admit(connections, "10.0.0.2", second).kind, Kind::taken);
  EXPECT_EQ(connections.take_closed_to_make_room().at_bound, 2u);
  readers[1].read_on();
  EXPECT_EQ(connections.closable_of(address("10.0.0.3")), 0u);
  Connections::Slot third;
  EXPECT_EQ(admit(connections, "10.0.0.2", third, later + 1s).kind, Kind::wait) << "none reading now";
  heavy.clear();
  readers.clear();
  newcomer.release();
  second.release();
  EXPECT_EQ(connections.total(), 0u);
}

// A connection that never had a request, of an address busy bringing the
// requests of its new connections, is closed to make room only once it has
// waited SETTLED_WHILE_SENDING: its client, busy with its other
// connections, may write its request late. Busy by proportion: at the rate
// its first requests came lately, those still waiting would all come within
// REACHED_WITHIN. A flood with a real request now and then is not, and goes
// at SETTLED.
TEST(ConnectionCount, AnUnusedConnectionOfAnAddressThatSendsRequestsIsKeptLonger) {
  struct Case {
    const char* what;
    std::size_t sent;     // first requests that came just now
    std::size_t waiting;  // connections still waiting for theirs
    bool kept_longer;
  };
  const std::vector<Case> cases = {
      {"a busy client", 4, 4, true},
      {"a flood with one real request", 1, 40, false},
      {"nothing sent", 0, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connections connections;
    connections.configure({.total = c.sent + c.waiting, .per_address = 0}, {});
    std::vector<Connections::Slot> slots(c.sent + c.waiting);
    for (auto& slot : slots) EXPECT_EQ(admit(connections, "10.0.0.1", slot).kind, Kind::taken);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].idle(true);
      if (i < c.sent) {
        EXPECT_EQ(slots[i].wake(true), Wake::on);  // its first request came
      }
    }
    Connections::Slot newcomer;
    const auto step = admit(connections, "10.0.0.2", newcomer, settled());
    if (c.kept_longer) {
      EXPECT_EQ(step.kind, Kind::wait);
      EXPECT_GT(step.until, settled()) << "not before it has waited SETTLED_WHILE_SENDING";
      const auto later = Connections::clock::now() + Connections::SETTLED_WHILE_SENDING + 50ms;
      EXPECT_EQ(admit(connections, "10.0.0.2", newcomer, later).kind, Kind::claim);
    } else {
      EXPECT_EQ(step.kind, Kind::claim);
    }
    std::size_t claimed = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) claimed += slots[i].claimed() ? 1 : 0;
    EXPECT_EQ(claimed, 1u);
    for (std::size_t i = 0; i < c.sent; ++i) EXPECT_FALSE(slots[i].claimed()) << "busy with its request";
  }
}

// Behind a proxy one address holds thousands of connections: the first to
// close are kept in hand from one look at them (Connections::CANDIDATES).
// Those that close, or turn busy, meanwhile are passed over, and the claims
// still go longest idle first.
TEST(ConnectionCount, ClaimsGoLongestIdleFirstWhateverEndsMeanwhile) {
  Connections connections;
  const std::size_t held = Connections::CANDIDATES + 44;
  connections.configure({.total = held, .per_address = 0}, {});
  std::vector<Connections::Slot> slots(held);
  for (auto& slot : slots) EXPECT_EQ(admit(connections, "10.0.0.1", slot).kind, Kind::taken);
  for (std::size_t i = 0; i < held; ++i) {
    slots[i].idle(false);
    if (i % 32 == 0) std::this_thread::sleep_for(1ms);  // in groups that wait alike, longest first
  }
  // Claims the next to close for a newcomer, closes it, and lets the
  // newcomer in; which one it was.
  std::vector<Connections::Slot> newcomers;
  auto claimed_next = [&]() -> std::size_t {
    Connections::Slot newcomer;
    if (admit(connections, "10.0.0.2", newcomer, settled()).kind != Kind::claim) return held;
    std::size_t which = held;
    for (std::size_t i = 0; i < held; ++i)
      if (slots[i].claimed()) which = i;
    if (which == held) return held;
    EXPECT_EQ(slots[which].wake(false), Wake::close);
    slots[which].release();
    EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::taken);
    newcomers.push_back(std::move(newcomer));
    return which;
  };
  EXPECT_LT(claimed_next(), 32u);
  // The next of the longest waiting close on their own, or their request
  // comes: they are passed over.
  std::size_t closed = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    if (!slots[i]) continue;  // claimed and closed
    if (i % 2 == 0) {
      slots[i].release();
      ++closed;
    } else {
      EXPECT_EQ(slots[i].wake(true), Wake::on);
    }
  }
  // Their places, given back, are taken first.
  for (std::size_t i = 0; i < closed; ++i) {
    Connections::Slot newcomer;
    EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::taken);
    newcomers.push_back(std::move(newcomer));
  }
  for (int claim = 0; claim < 40; ++claim) {
    const std::size_t which = claimed_next();
    ASSERT_LT(which, held);
    EXPECT_GE(which, 64u) << "one of the 64 longest waiting had ended";
    EXPECT_LT(which, 64u + 32u * 2) << "not among the longest waiting";
  }
  EXPECT_EQ(connections.take_closed_to_make_room().at_bound, 41u);
  slots.clear();
  newcomers.clear();
  EXPECT_EQ(connections.total(), 0u);
}

// The hint that lets the search skip an address counts its idle and
// lingering connections, whatever ends them: a release, a request, a claim.
TEST(ConnectionCount, TheClosableHintFallsWithEveryClosableConnectionThatEnds) {
  Connections connections;
  connections.configure({.total = 0, .per_address = 2}, {});
  const auto at = address("10.0.0.1");
  std::vector<Connections::Slot> slots(3);
  for (auto& slot : slots) admit(connections, "10.0.0.1", slot);
  slots[0].lingering();
  slots[1].idle(false);
  slots[2].idle(true);
  EXPECT_EQ(connections.closable_of(at), 3u);
  slots[0].release();
  EXPECT_EQ(connections.closable_of(at), 2u);
  EXPECT_EQ(slots[1].wake(true), Wake::on);
  EXPECT_EQ(connections.closable_of(at), 1u);
  slots[1].release();  // idle again, then closed (the idle time-out)
  slots[2].release();
  EXPECT_EQ(connections.closable_of(at), 0u);
  std::vector<Connections::Slot> more(2);
  for (auto& slot : more) admit(connections, "10.0.0.1", slot);
  more[0].idle(true);
  Connections::Slot over;
  EXPECT_EQ(admit(connections, "10.0.0.1", over, settled()).kind, Kind::claim);
  EXPECT_EQ(connections.closable_of(at), 0u);
  more[0].release();
  more[1].lingering();
  EXPECT_EQ(connections.closable_of(at), 1u);
  more[1].release();
  EXPECT_EQ(connections.closable_of(at), 0u);
}

void add_ok_route(net::Server& server) {
  server.route("GET", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("ok");
  });
}

// The start of a request: the connection is busy from its first byte on.
const std::string GET_BEGUN = "GET /ok HTTP/1.1\r\n";
const std::string GET_REST = "Host: a\r\n\r\n";

std::vector<std::string> bound_lines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.lines())
    if (line.find(" bounded") != std::string::npos) lines.push_back(line);
  return lines;
}

bool logged(const LogCapture& capture, const std::string& part) {
  const auto deadline = Clock::now() + 5s;
  for (;;) {
    for (const auto& line : bound_lines(capture))
      if (line.find(part) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A new connection from an address that holds its share, none of it idle,
// is answered 503 with Retry-After and Connection: close, whole, before the
// server closes it; the address's other connections stay, and another
// address is served.
TEST(ConnectionBounds, ANewConnectionFromAnAddressAtItsShareIsAnswered503) {
  LogCapture capture("tarn_agents.net.server");
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections_per_address = 3});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect_from(FLOODER, port));
    ASSERT_TRUE(held.back());
    ASSERT_TRUE(send_all(held.back(), GET_BEGUN));
  }
  std::this_thread::sleep_for(Connections::SETTLED + 100ms);  // begun requests are never closed, however old
  Fd over = connect_from(FLOODER, port);
  ASSERT_TRUE(over);
  send_all(over, KEPT_GET);
  const Read read = read_until(over, 10s, {});
  EXPECT_TRUE(read.ended);
  EXPECT_FALSE(read.reset);
  EXPECT_TRUE(read.data.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << read.data;
  EXPECT_NE(read.data.find("Retry-After: 1\r\n"), std::string::npos) << read.data;
  EXPECT_NE(read.data.find("Connection: close\r\n"), std::string::npos) << read.data;
  EXPECT_TRUE(read.data.ends_with("one address may hold at once (3)")) << read.data;
  EXPECT_EQ(closed_count(held, false), 0u);
  EXPECT_EQ(not_answered(OTHER, port, 10s), std::nullopt);
  for (const auto& fd : held) {
    ASSERT_TRUE(send_all(fd, GET_REST));
    EXPECT_TRUE(whole_ok_answer(read_until(fd, 10s, whole_ok_answer).data));
  }
  EXPECT_TRUE(logged(capture, "1 answered 503 from an address holding its share of 3 (max_connections_per_address), "
                              "the last from 127.0.0.1"));
  server.stop();
}

// At its share, an address's new connection takes the place of the
// address's own longest idle connection: a client's keep-alive pool turns
// over rather than being refused.
TEST(ConnectionBounds, AtItsShareAnAddressTurnsOverItsOwnIdleConnections) {
  LogCapture capture("tarn_agents.net.server");
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections_per_address = 2});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> pool;
  for (int i = 0; i < 2; ++i) pool.push_back(idle_connection(FLOODER, port));
  Fd other = idle_connection(OTHER, port);
  std::this_thread::sleep_for(Connections::SETTLED + 100ms);
  EXPECT_EQ(not_answered(FLOODER, port, 10s), std::nullopt);
  EXPECT_TRUE(one_closed_within(pool, false, 5s));
  EXPECT_TRUE(closed_by_server(pool[0], false)) << "the longest idle";
  EXPECT_FALSE(closed_by_server(pool[1], false));
  EXPECT_FALSE(closed_by_server(other, false));
  EXPECT_TRUE(logged(capture, "1 idle or lingering closed to make room at their address's share of 2"));
  server.stop();
}

// At the server's bound, a new connection takes the place of the longest
// idle connection of the address that holds the most; the other address's
// stay.
TEST(ConnectionBounds, AtTheServersBoundTheLongestIdleConnectionIsClosed) {
  LogCapture capture("tarn_agents.net.server");
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = 6});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> heaviest;
  std::vector<Fd> lighter;
  for (int i = 0; i < 4; ++i) heaviest.push_back(idle_connection(FLOODER, port));
  for (int i = 0; i < 2; ++i) lighter.push_back(idle_connection(THIRD, port));
  EXPECT_EQ(not_answered(OTHER, port, 10s), std::nullopt);
  EXPECT_TRUE(one_closed_within(heaviest, false, 10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_count(heaviest, false), 1u);
  EXPECT_TRUE(closed_by_server(heaviest[0], false)) << "the longest idle";
  EXPECT_EQ(closed_count(lighter, false), 0u);
  EXPECT_TRUE(logged(capture, "1 slow, idle or lingering closed to make room at the server's bound of 6 (max_connections)"));
  server.stop();
}

// A connection whose next request has arrived, but not been read yet (its
// loop busy), is not closed to make room, though it was idle longest when
// it was chosen: its session finds the request as it answers the claim, and
// the next idle connection makes room instead.
TEST(ConnectionBounds, AConnectionChosenToMakeRoomWhoseRequestArrivedIsAnswered) {
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = 3});
  add_ok_route(server);
  auto blocking = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/block", [blocking](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    blocking->store(true);
    std::this_thread::sleep_for(1s);  // holds its loop, the listener's too
    co_return net::ServerResponse::text("ok");
  });
  const int port = server.start();
  // Connections go to the loops in turn: the first and third to the
  // listener's loop, the second to the other.
  Fd longest = idle_connection(FLOODER, port);
  Fd next = idle_connection(FLOODER, port);
  std::this_thread::sleep_for(Connections::SETTLED + 100ms);
  Fd blocker = connect_from(THIRD, port);
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(send_all(blocker, "GET /block HTTP/1.1\r\nHost: a\r\n\r\n"));
  const auto deadline = Clock::now() + 10s;
  while (!blocking->load() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(blocking->load());
  // While the loop is held: a new connection, then the longest idle one's
  // request. Once the loop runs, the new one is accepted first, and the
  // longest idle is chosen to make room before its request is read.
  Fd newcomer = connect_from(OTHER, port);
  ASSERT_TRUE(newcomer);
  ASSERT_TRUE(send_all(newcomer, CLOSING_GET));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(send_all(longest, KEPT_GET));
  const Read answered = read_until(longest, 20s, whole_ok_answer);
  EXPECT_TRUE(whole_ok_answer(answered.data)) << "reset " << answered.reset << ": " << answered.data.substr(0, 200);
  const Read served = read_until(newcomer, 20s, whole_ok_answer);
  EXPECT_TRUE(whole_ok_answer(served.data)) << served.data.substr(0, 200);
  EXPECT_TRUE(closed_within(next, false, 5s)) << "the next idle one made room";
  server.stop();
}

// At the server's bound, a lingering connection (answered, its client still
// sending) is closed to make room.
TEST(ConnectionBounds, AtTheServersBoundALingeringConnectionIsClosed) {
  net::Server server({.threads = 2, .max_connections = 2});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> lingering;
  for (int i = 0; i < 2; ++i) {
    lingering.push_back(connect_from(FLOODER, port));
    ASSERT_TRUE(lingering.back());
    ASSERT_TRUE(send_all(lingering.back(), CLOSING_GET));
    const Read read = read_until(lingering.back(), 30s, {});  // to the server's side's end
    ASSERT_TRUE(whole_ok_answer(read.data)) << read.data.substr(0, 200);
  }
  Trickle trickle{lingering, 300ms};
  // The lingering connections would be held for 10 s (while bytes keep
  // coming): the answer comes well before.
  EXPECT_EQ(not_answered(OTHER, port, 5s, std::ref(trickle)), std::nullopt);
  EXPECT_TRUE(one_closed_within(lingering, true, 5s, std::ref(trickle)));
  server.stop();
}

// At the server's bound with every connection busy (being answered), a new
// connection waits in the listen queue, neither answered nor closed; once
// the others are answered and idle, one of them makes room and it is
// served.
TEST(ConnectionBounds, AtTheServersBoundWithNothingToCloseANewConnectionWaitsForAPlace) {
  LogCapture capture("tarn_agents.net.server");
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = 2});
  add_ok_route(server);
  auto holding = std::make_shared<std::atomic<int>>(0);
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/hold", [holding, released](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    holding->fetch_add(1);
    while (!released->load()) co_await aio::sleep(std::chrono::milliseconds(10));
    co_return net::ServerResponse::text("ok");
  });
  const int port = server.start();
  std::vector<Fd> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(connect_from(FLOODER, port));
    ASSERT_TRUE(busy.back());
    ASSERT_TRUE(send_all(busy.back(), "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  const auto deadline = Clock::now() + 30s;
  while (holding->load() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding->load(), 2);
  Fd waiting = connect_from(OTHER, port);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(send_all(waiting, CLOSING_GET));
  const Read meanwhile = read_until(waiting, Connections::SETTLED * 2, {});
  EXPECT_TRUE(meanwhile.timed_out);
  EXPECT_EQ(meanwhile.data, "");
  EXPECT_TRUE(logged(capture, "the server's bound of 2 (max_connections) reached 1 time with none slow, idle or lingering"));
  released->store(true);
  for (const auto& fd : busy) {
    const Read read = read_until(fd, 30s, whole_ok_answer);
    EXPECT_TRUE(whole_ok_answer(read.data)) << read.data.substr(0, 200);
  }
  const Read served = read_until(waiting, 30s, whole_ok_answer);
  EXPECT_TRUE(whole_ok_answer(served.data)) << served.data.substr(0, 200);
  server.stop();
}

// A stop ends the wait of a new connection at the server's bound at once:
// the stop is bounded by its grace, not by the place the connection waits
// for.
TEST(ConnectionBounds, AStopEndsTheWaitForAPlace) {
  net::Server server({.threads = 2, .max_connections = 1});
  auto holding = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/hold", [holding](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    holding->store(true);
    for (;;) co_await aio::sleep(std::chrono::milliseconds(10));  // until cancelled by the stop
  });
  const int port = server.start();
  Fd busy = connect_from(FLOODER, port);
  ASSERT_TRUE(busy);
  ASSERT_TRUE(send_all(busy, "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
  const auto deadline = Clock::now() + 30s;
  while (!holding->load() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(holding->load());
  Fd waiting = connect_from(OTHER, port);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(send_all(waiting, CLOSING_GET));
  std::this_thread::sleep_for(Connections::SETTLED);  // the accept loop waits for a place
  auto stopped = std::async(std::launch::async, [&server] { server.stop(200ms); });
  // Far more than the grace and the cancelled handler's end; a wait for the
  // place would never end.
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
  const Read read = read_until(waiting, 10s, {});
  EXPECT_TRUE(read.ended);
  EXPECT_EQ(read.data, "");
}

// ---------------------------------------------------------------------------
// Floods against the bounds the descriptor limit gives.

enum class Flood { idle, lingering };

constexpr int FLOOD_CONNECTIONS = 400;
constexpr int PROBES = 5;
constexpr rlim_t SERVER_DESCRIPTORS = 256;
// Of the flood's connections, at least this many are still held by the
// server when each probe is answered (with 256 descriptors the server's
// bound is 128): the answer came while the flood was held.
constexpr std::size_t HELD_AT_LEAST = 32;

// The flooding client and the other address's probes, in a process of its
// own (its descriptors are not the server's): 0 when each probe was
// answered within its limit while the flood was held.
int flood_and_probe(int port, Flood kind) {
  const bool lingering = kind == Flood::lingering;
  std::vector<Fd> flood;
  for (int i = 0; i < FLOOD_CONNECTIONS; ++i) {
    Fd fd = connect_from(FLOODER, port);
    if (!fd) break;  // the listen queue full: the server takes nothing
    if (lingering) send_all(fd, CLOSING_GET);  // answered, then lingering while bytes keep coming
    flood.push_back(std::move(fd));
  }
  // A byte a second on each: under the 2 s a lingering connection waits for
  // the next.
  Trickle trickle{flood, 1s};
  std::function<void()> meanwhile;  // nothing for an idle flood: it sends nothing
  if (lingering) {
    trickle();
    meanwhile = std::ref(trickle);
  }
  std::fprintf(stderr, "flood: %zu connections from %s\n", flood.size(), FLOODER);
  // An idle flood's connections wait 30 s for a request, a lingering one's
  // up to 10 s: a probe answered only once they end takes longer than this.
  const auto limit = lingering ? 5s : 10s;
  for (int probe = 0; probe < PROBES; ++probe) {
    const auto began = Clock::now();
    const auto why = not_answered(OTHER, port, limit, meanwhile);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    const std::size_t held = flood.size() - closed_count(flood, lingering);
    std::fprintf(stderr, "probe %d from %s: %s after %lld ms, %zu flood connections held\n", probe, OTHER,
                 why ? why->c_str() : "answered", static_cast<long long>(took), held);
    if (why) return 1;
    if (held < HELD_AT_LEAST) return 2;  // answered once the flood had ended
  }
  return 0;
}

// Forks the flooding client, then serves it with the process's descriptor
// limit lowered (the bounds left to it) until it is done; the client's code.
int serve_a_flood(Flood kind) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return 20;
  const pid_t client = ::fork();  // before any thread of the server's
  if (client < 0) return 21;
  if (client == 0) {
    ::alarm(110);
    ::close(pipe_ends[1]);
    int port = 0;
    if (::read(pipe_ends[0], &port, sizeof port) != sizeof port) ::_exit(22);
    ::_exit(flood_and_probe(port, kind));
  }
  ::close(pipe_ends[0]);
  // Hard too: the server raises the soft limit to the hard one.
  const rlimit limit{SERVER_DESCRIPTORS, SERVER_DESCRIPTORS};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 23;
  int code = 0;
  {
    net::Server server({.threads = 2});
    add_ok_route(server);
    const int port = server.start();
    if (::write(pipe_ends[1], &port, sizeof port) != sizeof port) return 24;
    int status = 0;
    ::waitpid(client, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 25;
    server.stop();
  }
  return code;
}

TEST(ConnectionBounds, IdleConnectionsOfOneAddressPastTheLimitDoNotKeepAnotherAddressOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        std::exit(serve_a_flood(Flood::idle));
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

TEST(ConnectionBounds, LingeringConnectionsOfOneAddressPastTheLimitDoNotKeepAnotherAddressOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        std::exit(serve_a_flood(Flood::lingering));
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

// ---------------------------------------------------------------------------
// A failed accept (out of descriptors): said at most once a second, with the
// failures since the line before, and serving goes on once descriptors are
// free again.

// Takes every descriptor but one (into `filler`), then a connection to the
// server in that one: the server cannot take it until `filler` is cleared.
Fd connection_the_server_cannot_take(int port, std::vector<Fd>& filler) {
  for (;;) {
    Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd) break;
    filler.push_back(std::move(fd));
  }
  if (filler.empty()) return Fd();
  filler.pop_back();
  return connect_from(OTHER, port);
}

// A keep-alive GET on the connection is answered (the connection stays).
bool served(const Fd& client) {
  return send_all(client, KEPT_GET) && whole_ok_answer(read_until(client, 20s, whole_ok_answer).data);
}

std::vector<std::string> accept_failure_lines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.lines())
    if (line.find("accepting a connection") != std::string::npos) lines.push_back(line);
  for (const auto& line : lines) std::fprintf(stderr, "logged: %s\n", line.c_str());
  return lines;
}

int accept_failures_logged() {
  LogCapture capture("tarn_agents.net.server");
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 128;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 30;
  // The connections served stay open, idle, until the server stops.
  net::Server server({.threads = 1, .idle_timeout = 60s, .max_connections = 0, .raise_open_files_limit = false});
  add_ok_route(server);
  const int port = server.start();
  // While the descriptor table is full the server runs nothing but failed
  // accepts: what else it runs (serving a request, to the completion of its
  // answer's write: a second request on the connection is read only after
  // it) and what a failed accept runs are run once first, descriptors free.
  // The first time UndefinedBehaviorSanitizer checks a virtual call on an
  // object of a type, it reads the object through a pipe, which a full table
  // refuses (it then reports a fault that is none).
  Fd warm = connect_from(OTHER, port);
  if (!warm || !served(warm) || !served(warm)) return 31;
  tarn_agents::logkit::get_logger("tarn_agents.net.server").error("before");
  (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
  capture.clear();
  // A short round first: its first failure is said at once.
  std::vector<Fd> filler;
  Fd first_client = connection_the_server_cannot_take(port, filler);
  if (!first_client) return 32;
  std::this_thread::sleep_for(200ms);
  filler.clear();
  if (!served(first_client)) return 33;  // serving goes on once descriptors are free
  const auto first = accept_failure_lines(capture);
  if (first.empty() || first[0].find("failed 1 time,") == std::string::npos) return 34;
  if (first[0].find("Too many open files") == std::string::npos) return 35;
  capture.clear();
  // 3 s of failures: at most a line a second, each with the failures since
  // the line before, said a second or more before (by the server's clock).
  Fd second_client = connection_the_server_cannot_take(port, filler);
  if (!second_client) return 36;
  std::this_thread::sleep_for(3s);
  filler.clear();
  if (!served(second_client)) return 37;
  const auto lines = accept_failure_lines(capture);
  if (lines.size() < 2 || lines.size() > 4) return 38;
  for (const auto& line : lines) {
    const std::string since = " since the last report ";
    const auto at = line.find(since);
    if (at == std::string::npos) return 39;
    if (std::strtod(line.c_str() + at + since.size(), nullptr) < 1.0) return 40;
  }
  server.stop();
  return 0;
}

TEST(ConnectionBounds, AFailedAcceptIsLoggedAtMostOnceASecondWithACount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        std::exit(accept_failures_logged());
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

}  // namespace connection_bounds
