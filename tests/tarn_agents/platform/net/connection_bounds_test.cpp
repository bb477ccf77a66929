// The bounds on the connections a server holds (ServerOptions,
// "Connections"), from raw clients on addresses of the loopback network
// (127.0.0.1 the flooding client, 127.0.0.2 another, 127.0.0.3 a third;
// 127.1.x.y for many). Every connection counts, idle or lingering ones too.
// At the server's bound one connection is closed for each new one, in one
// order whatever its address (see Connections), and only when nothing of a
// request has arrived on it; never a never-used one for a newcomer of its
// own address; with none to close, a new connection waits for a place,
// then is answered 503. An address at its share (none by default) has its
// own idle connection closed, else its new connection is answered 503.
// With the bound that the descriptor limit gives (256 here, in a child
// process of its own), one address holding idle or lingering connections
// past it does not keep another address from being answered while it holds
// them. A failed accept is logged at most once a second, with a count.//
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

// At the server's bound the connection closed first is of the kind whose
// client loses least, whatever its address: a slow read; one lingering
// SETTLED; then the one waiting for a request whose last activity is
// oldest, once SETTLED ago, idle between requests or never used alike, by
// that time alone (never by requests served: a long-lived busy poller does
// not outrank a newer idle one, nor an idle one a late writer's newer
// never-used one); the newcomer's own never-used ones are passed over
// until held BURST, but no younger idle one is closed in their stead.
// With none, the newcomer waits.
TEST(ConnectionCount, AtTheBoundTheConnectionClosedFirstIsOfTheKindWhoseClientLosesLeast) {
  struct Held {
    const char* address;
    char kind;  // B busy, R reading, S read slowly, L lingering, I idle, P idle after 2 requests, U never used
  };
  struct Case {
    const char* what;
    std::vector<Held> held;  // made closable in this order, a millisecond apart
    Connections::clock::duration later;  // when the newcomer from 10.0.0.9 comes
    int closed;              // which, or -1: none, it waits
  };
  const auto at_once = Connections::clock::duration::zero();
  const auto settled_for = Connections::SETTLED + 50ms;
  const auto burst_for = Connections::BURST + 50ms;
  const auto prompt_for = Connections::PROMPT + 100ms;
  const std::vector<Case> cases = {
      {"a slow read before all", {{"10.0.0.1", 'L'}, {"10.0.0.2", 'I'}, {"10.0.0.3", 'R'}, {"10.0.0.3", 'S'}}, settled_for, 3},
      {"lingering settled before idle", {{"10.0.0.1", 'I'}, {"10.0.0.2", 'L'}}, settled_for, 1},
      {"the oldest: never used", {{"10.0.0.1", 'U'}, {"10.0.0.2", 'I'}}, settled_for, 0},
      {"the oldest: idle, before a late writer's newer never-used one", {{"10.0.0.1", 'I'}, {"10.0.0.2", 'U'}}, settled_for, 0},
      {"the oldest: a long-lived poller's, before a newer idle one", {{"10.0.0.1", 'P'}, {"10.0.0.2", 'I'}}, settled_for, 0},
      {"none settled yet", {{"10.0.0.1", 'I'}, {"10.0.0.2", 'U'}}, at_once, -1},
      {"its own never-used one passed over, no younger idle one closed instead", {{"10.0.0.9", 'U'}, {"10.0.0.2", 'I'}}, settled_for, -1},
      {"but not once held BURST", {{"10.0.0.9", 'U'}, {"10.0.0.2", 'I'}}, burst_for, 0},
      {"an idle one after PROMPT", {{"10.0.0.1", 'I'}, {"10.0.0.2", 'U'}}, prompt_for, 0},
      {"with only its own never-used one", {{"10.0.0.9", 'U'}, {"10.0.0.2", 'B'}}, settled_for, -1},
      {"lingering, not settled", {{"10.0.0.1", 'L'}, {"10.0.0.2", 'B'}}, at_once, -1},
      {"none closable", {{"10.0.0.1", 'B'}, {"10.0.0.2", 'R'}}, settled_for, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connections connections;
    connections.configure({.total = c.held.size(), .per_address = 0}, {});
    std::vector<Connections::Slot> slots(c.held.size());
    // The newcomer comes `later` after the first was held, so that a pause
    // of a loaded machine meanwhile makes no held one due before its time.
    const auto began = Connections::clock::now();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(admit(connections, c.held[i].address, slots[i]).kind, Kind::taken);
      switch (c.held[i].kind) {
        case 'R': slots[i].reading(Connections::clock::now() + 1min); break;
        case 'S': slots[i].reading(Connections::clock::now() - 1ms); break;
        case 'L': slots[i].lingering(); break;
        case 'I': slots[i].idle(false); break;
        case 'U': slots[i].idle(true); break;
        case 'P':
          for (bool first : {true, false}) {
            slots[i].idle(first);
            EXPECT_EQ(slots[i].wake(true), Wake::on);
          }
          slots[i].idle(false);
          break;
        default: break;
      }
      std::this_thread::sleep_for(1ms);
    }
    Connections::Slot newcomer;
    const auto step = admit(connections, "10.0.0.9", newcomer, began + c.later);
    EXPECT_EQ(step.kind, c.closed < 0 ? Kind::wait : Kind::claim);
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].claimed(), static_cast<int>(i) == c.closed) << i;
    if (c.closed < 0) continue;
    slots[c.closed].release();  // its session closes it
    EXPECT_EQ(admit(connections, "10.0.0.9", newcomer).kind, Kind::taken);
    EXPECT_EQ(connections.take_closed_to_make_room().at_bound, 1u);
  }
}

// No number of addresses hides a connection to close: one idle from an
// address that holds a single connection is found beside many heavier
// addresses whose connections are all busy.
TEST(ConnectionCount, NoNumberOfAddressesHidesAConnectionToClose) {
  Connections connections;
  const std::size_t shield = 300;
  connections.configure({.total = 2 * shield + 1, .per_address = 0}, {});
  std::vector<Connections::Slot> busy(2 * shield);
  for (std::size_t i = 0; i < busy.size(); ++i) {
    const std::string address = "10.1." + std::to_string(i / 2 / 256) + "." + std::to_string(i / 2 % 256);
    EXPECT_EQ(admit(connections, address.c_str(), busy[i]).kind, Kind::taken);
  }
  Connections::Slot idle;
  EXPECT_EQ(admit(connections, "10.2.0.1", idle).kind, Kind::taken);
  idle.idle(true);
  Connections::Slot newcomer;
  EXPECT_EQ(admit(connections, "10.3.0.1", newcomer, settled()).kind, Kind::claim);
  EXPECT_TRUE(idle.claimed());
}

// Each loop keeps its own connections' queues: the oldest of every lane is
// found, whichever lane holds it, and a lane whose oldest never-used one is
// the newcomer's own (its burst's) hides no other lane's.
TEST(ConnectionCount, TheOldestOfEveryLaneIsFound) {
  Connections connections;
  connections.configure({.total = 4, .per_address = 0}, {}, 3);
  std::vector<Connections::Slot> slots(4);
  const std::pair<const char*, std::size_t> held[] = {{"10.0.0.9", 0}, {"10.0.0.1", 2}, {"10.0.0.2", 0}, {"10.0.0.3", 1}};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(connections.admit(address(held[i].first), slots[i], Connections::clock::now(), 1, held[i].second).kind,
              Kind::taken);
    slots[i].idle(true);
    std::this_thread::sleep_for(1ms);
  }
  Connections::Slot newcomer;
  EXPECT_EQ(connections.admit(address("10.0.0.9"), newcomer, settled(), 1, 1).kind, Kind::claim);
  EXPECT_TRUE(slots[1].claimed()) << "the oldest past the newcomer's own, in lane 2";
  slots[1].release();
  EXPECT_EQ(connections.admit(address("10.0.0.9"), newcomer, settled(), 1, 1).kind, Kind::taken);
  Connections::Slot other;
  EXPECT_EQ(connections.admit(address("10.0.0.4"), other, settled(), 1, 2).kind, Kind::claim);
  EXPECT_TRUE(slots[0].claimed()) << "another address's newcomer: the oldest of all";
  EXPECT_EQ(connections.take_closed_to_make_room().at_bound, 1u);
}

// A newcomer passes over its own address's young never-used connections,
// but not another address's behind them in the same lane.
TEST(ConnectionCount, ANewcomersOwnBurstHidesNoOtherAddressBehindIt) {
  Connections connections;
  connections.configure({.total = 2, .per_address = 0}, {}, 1);
  std::vector<Connections::Slot> slots(2);
  const char* held[] = {"10.0.0.9", "10.0.0.1"};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(connections.admit(address(held[i]), slots[i], Connections::clock::now(), 1, 0).kind, Kind::taken);
    slots[i].idle(true);
    std::this_thread::sleep_for(1ms);
  }
  Connections::Slot newcomer;
  EXPECT_EQ(connections.admit(address("10.0.0.9"), newcomer, settled(), 1, 0).kind, Kind::claim);
  EXPECT_TRUE(slots[1].claimed()) << "the other address's, behind the newcomer's own";
  EXPECT_FALSE(slots[0].claimed());
}

// Each new connection waiting has at most one claim being answered: a
// change that gives no place back (another connection turning idle) does
// not close a second one for it, while two waiting have two claimed at
// once. Once a claim is answered (kept), or its answer has been waited for
// CLAIM_ANSWER_WAIT, the next is claimed.
TEST(ConnectionCount, EachNewConnectionWaitingHasOneClaimAnsweredAtATime) {
  Connections connections;
  connections.configure({.total = 4, .per_address = 0}, {});
  std::vector<Connections::Slot> slots(4);
  for (auto& slot : slots) admit(connections, "10.0.0.1", slot);
  for (auto& slot : slots) slot.idle(false);
  auto claimed = [&] {
    std::size_t count = 0;
    for (const auto& slot : slots) count += slot.claimed() ? 1 : 0;
    return count;
  };
  const auto now = settled();
  Connections::Slot newcomer;
  EXPECT_EQ(connections.admit(address("10.0.0.2"), newcomer, now, 1).kind, Kind::claim);
  const auto step = connections.admit(address("10.0.0.2"), newcomer, now, 1);
  EXPECT_EQ(step.kind, Kind::wait) << "its claim is being answered";
  EXPECT_LE(step.until, now + Connections::CLAIM_ANSWER_WAIT);
  EXPECT_EQ(claimed(), 1u);
  EXPECT_EQ(connections.admit(address("10.0.0.3"), newcomer, now, 2).kind, Kind::claim) << "two waiting";
  EXPECT_EQ(claimed(), 2u);
  EXPECT_EQ(connections.admit(address("10.0.0.3"), newcomer, now, 2).kind, Kind::wait);
  for (auto& slot : slots)
    if (slot.claimed()) {
      EXPECT_EQ(slot.wake(true), Wake::kept);  // its next request had come
      break;
    }
  EXPECT_EQ(connections.admit(address("10.0.0.3"), newcomer, now, 2).kind, Kind::claim) << "kept: the next";
  EXPECT_EQ(claimed(), 2u);
  EXPECT_EQ(connections.admit(address("10.0.0.3"), newcomer, step.until, 2).kind, Kind::claim)
      << "one answer waited for long enough";
  EXPECT_EQ(claimed(), 3u);
  slots.clear();
  EXPECT_EQ(connections.admit(address("10.0.0.2"), newcomer, now, 2).kind, Kind::taken);
  EXPECT_EQ(connections.take_closed_to_make_room().at_bound, 3u);
}

// At the server's bound the request read slowly longest goes first,
// whatever its address: a head still arriving HEAD_WITHIN after its first
// byte (a body behind SLOW_BODY_RATE alike), not before. One claimed that
// catches up, or whose request comes whole, before its session answers the
// claim is kept, and the next is claimed.
TEST(ConnectionCount, AtTheBoundTheSlowestReadGoesFirstAndOneThatCatchesUpIsKept) {
  Connections connections;
  connections.configure({.total = 4, .per_address = 0}, {});
  std::vector<Connections::Slot> readers(4);
  const char* addresses[] = {"10.0.0.1", "10.0.0.1", "10.0.0.3", "10.0.0.4"};
  for (std::size_t i = 0; i < readers.size(); ++i) admit(connections, addresses[i], readers[i]);
  const auto slow_at = Connections::clock::now() + Connections::HEAD_WITHIN;
  readers[0].idle(false);
  readers[1].reading(slow_at + 3ms);
  readers[2].reading(slow_at + 2ms);
  readers[3].reading(slow_at + 1ms);
  Connections::Slot newcomer;
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer, slow_at - 100ms).kind, Kind::claim);
  EXPECT_TRUE(readers[0].claimed()) << "none slow yet: the idle one";
  readers[0].release();
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::taken);
  const auto later = slow_at + 10ms;
  Connections::Slot second;
  EXPECT_EQ(admit(connections, "10.0.0.2", second, later).kind, Kind::claim);
  EXPECT_TRUE(readers[3].claimed()) << "slow longest";
  readers[3].reading(Connections::clock::now() + 1min);  // caught up: kept
  EXPECT_FALSE(readers[3].claimed());
  EXPECT_EQ(admit(connections, "10.0.0.2", second, later).kind, Kind::claim);
  EXPECT_TRUE(readers[2].claimed());
  readers[2].read_on();  // its request came whole: kept
  EXPECT_FALSE(readers[2].claimed());
  EXPECT_EQ(admit(connections, "10.0.0.2", second, later).kind, Kind::claim);
  EXPECT_TRUE(readers[1].claimed());
  readers[1].reading(Connections::clock::now());  // read on, still slow: the claim stands
  EXPECT_TRUE(readers[1].claimed());
  readers[1].release();  // its session answered 408 and closed it
  EXPECT_EQ(admit(connections, "10.0.0.2", second).kind, Kind::taken);
  EXPECT_EQ(connections.take_closed_to_make_room().at_bound, 2u);
  readers[3].read_on();
  Connections::Slot third;
  EXPECT_EQ(admit(connections, "10.0.0.2", third, later + 1s).kind, Kind::wait) << "none reading now";
  readers.clear();
  newcomer.release();
  second.release();
  EXPECT_EQ(connections.total(), 0u);
}

// A new connection never takes the place of a never-used connection of its
// own address held less than BURST (a loaded client writes the requests of
// a burst late, by a second or more): it waits until they are used or held
// BURST. Another address's newcomer takes such a place once it has
// SETTLED, so that a flood cannot keep its own connections with this; and
// once one has been
// held BURST without a request, a newcomer of the same address takes its
// place too (an address may be shared: one held connection of an attacker
// or an abandoned one locked every other client of a proxy or a NAT out).
// Once MOST_WAITING newcomers wait while clients are being shed, one waits
// for its own address's only
// as long as any never-used connection is left (the patience, at most
// LONGEST_PATIENCE), then it is answered 503: a flood from one address would
// otherwise hold every wait (a fixed second, by closing its own at 0.8 s).
TEST(ConnectionCount, ANewcomerClosesANeverUsedConnectionOfItsOwnAddressOnlyOnceHeldABurstLong) {
  Connections connections;
  connections.configure({.total = 3, .per_address = 0}, {});
  std::vector<Connections::Slot> burst(3);
  for (auto& slot : burst) admit(connections, "10.0.0.1", slot);
  for (auto& slot : burst) slot.idle(true);
  const auto now = Connections::clock::now();
  Connections::Slot own;
  auto step = admit(connections, "10.0.0.1", own, now);
  EXPECT_EQ(step.kind, Kind::wait) << "their requests may come yet";
  EXPECT_LE(step.until, now + Connections::BURST);
  EXPECT_FALSE(connections.crowded()) << "other clients keep their connections";
  Connections::Slot other;
  EXPECT_EQ(admit(connections, "10.0.0.2", other, now).kind, Kind::wait) << "their requests may be on their way";
  EXPECT_EQ(admit(connections, "10.0.0.2", other, now + Connections::SETTLED).kind, Kind::claim);
  EXPECT_TRUE(burst[0].claimed()) << "the longest waiting";
  EXPECT_EQ(burst[0].wake(false), Wake::close);
  burst[0].release();
  EXPECT_EQ(admit(connections, "10.0.0.2", other).kind, Kind::taken);
  EXPECT_FALSE(other.refused());
  step = connections.admit(address("10.0.0.1"), own, now, Connections::MOST_WAITING);
  EXPECT_EQ(step.kind, Kind::wait) << "their requests may be on their way, with every wait held";
  EXPECT_LE(step.until, now + Connections::LONGEST_PATIENCE);
  EXPECT_EQ(admit(connections, "10.0.0.1", own, now + 1s).kind, Kind::wait)
      << "held a second: still its burst's, while another may be accepted";
  EXPECT_EQ(admit(connections, "10.0.0.1", own, now + Connections::BURST + 50ms).kind, Kind::claim);
  EXPECT_TRUE(burst[1].claimed()) << "held BURST without a request";
  EXPECT_EQ(burst[1].wake(false), Wake::close);
  burst[1].release();
  EXPECT_EQ(admit(connections, "10.0.0.1", own).kind, Kind::taken);
  EXPECT_FALSE(own.refused());
  Connections::Slot pressed;
  step = connections.admit(address("10.0.0.1"), pressed, now + Connections::LONGEST_PATIENCE + 50ms,
                           Connections::MOST_WAITING);
  EXPECT_EQ(step.kind, Kind::refused) << "held longer than the patience, with every wait held";
  EXPECT_TRUE(pressed.refused_at_bound());
  EXPECT_FALSE(burst[2].claimed());
}

// A burst alone sheds no one, its requests written however late: with
// every wait held, its newcomers wait for its own never-used ones until
// held BURST, where beside a flood whose connections end unwritten (closed
// by its client, or for room) they are waited for only the patience.
TEST(ConnectionCount, ABurstAloneIsWaitedForWithEveryWaitHeld) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "its earlier ones written" : "its earlier ones closed unwritten by their client");
    Connections connections;
    connections.configure({.total = 3, .per_address = 0}, {});
    std::vector<Connections::Slot> burst(3);
    for (auto& slot : burst) admit(connections, "10.0.0.1", slot);
    for (auto& slot : burst) slot.idle(true);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(burst[i].wake(written), Wake::on);
      if (written) continue;  // busy with its request
      burst[i].release();     // and its client connects again
      EXPECT_EQ(admit(connections, "10.0.0.1", burst[i]).kind, Kind::taken);
      burst[i].idle(true);
    }
    const auto now = Connections::clock::now() + Connections::LONGEST_PATIENCE + 50ms;
    Connections::Slot pressed;
    const auto step = connections.admit(address("10.0.0.1"), pressed, now, Connections::MOST_WAITING);
    if (written) {
      EXPECT_EQ(step.kind, Kind::wait) << "a burst written late";
      EXPECT_EQ(connections.admit(address("10.0.0.1"), pressed, now + 1s, Connections::MOST_WAITING).kind, Kind::wait)
          << "still its burst's, a second past the longest patience";
    } else {
      EXPECT_EQ(step.kind, Kind::refused) << "a flood";
    }
  }
}

// A client that wrote its first request late raises the patience, so that
// a newcomer waits for a young never-used connection, but not while more
// never-used connections wait than clients wrote on lately (a flood's):
// beside such a flood, a few clients writing late on purpose held every
// new client for their delay.
TEST(ConnectionCount, LateWritersRaiseNoWaitBesideMoreConnectionsThatNeverWrite) {
  for (const bool flood : {false, true}) {
    SCOPED_TRACE(flood ? "beside two more never-used" : "beside none");
    Connections connections;
    connections.configure({.total = 3, .per_address = 0}, {});
    Connections::Slot late;
    admit(connections, "10.0.0.1", late);
    late.idle(true);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(late.wake(true), Wake::on);
    late.release();
    std::vector<Connections::Slot> held(3);
    for (std::size_t i = 0; i < held.size(); ++i) {
      admit(connections, i == 0 ? "10.0.0.3" : "10.0.0.2", held[i]);
      if (i == 0 || flood) held[i].idle(true);
    }
    Connections::Slot newcomer;
    const auto step = admit(connections, "10.0.0.4", newcomer, Connections::clock::now() + 30ms);
    EXPECT_EQ(step.kind, flood ? Kind::claim : Kind::wait);
    EXPECT_EQ(held[0].claimed(), flood);
  }
}

// While new connections wait with none to close, not even later, answers
// close their connections (Connections::crowded); once one waits to be
// closed (it may be later), or the newcomer has its place, they keep them
// again: closing them then leaves only younger ones to wait for.
TEST(ConnectionCount, AnswersCloseTheirConnectionsWhileNewcomersWaitWithNoneToClose) {
  Connections connections;
  connections.configure({.total = 2, .per_address = 0}, {});
  std::vector<Connections::Slot> busy(2);
  for (auto& slot : busy) admit(connections, "10.0.0.1", slot);
  Connections::Slot newcomer;
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::wait);
  EXPECT_TRUE(connections.crowded());
  const auto now = Connections::clock::now();
  busy[0].idle(false);
  const auto step = connections.admit(address("10.0.0.2"), newcomer, now);
  EXPECT_EQ(step.kind, Kind::wait) << "its client may send on it yet";
  EXPECT_LE(step.until, Connections::clock::now() + Connections::PROMPT) << "an idle one is left PROMPT";
  EXPECT_FALSE(connections.crowded()) << "one waits to be closed";
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer, settled()).kind, Kind::claim);
  EXPECT_FALSE(connections.crowded());
  busy[0].release();
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer).kind, Kind::taken);
  EXPECT_FALSE(connections.crowded());
}

void add_ok_route(net::Server& server) {
  server.route("GET", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("ok");
  });
}

// GET /hold: each request is held, counted, until `released`.
struct HeldRequests {
  std::shared_ptr<std::atomic<std::size_t>> holding = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

  void add_route(net::Server& server) const {
    server.route("GET", "/hold", [holding = holding, released = released](net::Exchange&)
                                     -> aio::awaitable<net::ServerResponse> {
      holding->fetch_add(1);
      while (!released->load()) co_await aio::sleep(std::chrono::milliseconds(20));
      co_return net::ServerResponse::text("ok");
    });
  }
  // Waits until `count` are held (30 s at most); how many are.
  std::size_t wait_until_holding(std::size_t count) const {
    const auto deadline = Clock::now() + 30s;
    while (holding->load() < count && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return holding->load();
  }
};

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

// At the server's bound, a new connection takes the place of the
// connection idle longest, once it is held past Connections::SETTLED,
// whatever its address; the others stay.
TEST(ConnectionBounds, AtTheServersBoundTheLongestIdleConnectionIsClosed) {
  LogCapture capture("tarn_agents.net.server");
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = 6});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> heaviest;
  std::vector<Fd> lighter;
  for (int i = 0; i < 4; ++i) heaviest.push_back(idle_connection(FLOODER, port));
  for (int i = 0; i < 2; ++i) lighter.push_back(idle_connection(THIRD, port));
  std::this_thread::sleep_for(Connections::SETTLED + 100ms);
  EXPECT_EQ(not_answered(OTHER, port, 10s), std::nullopt);
  EXPECT_TRUE(one_closed_within(heaviest, false, 10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_count(heaviest, false), 1u);
  EXPECT_TRUE(closed_by_server(heaviest[0], false)) << "the longest idle";
  EXPECT_EQ(closed_count(lighter, false), 0u);
  EXPECT_TRUE(logged(capture, "1 slow, idle or lingering closed to make room at the server's bound of 6 (max_connections)"));
  server.stop();
}

// A client that writes its first request late (a loaded event loop, TLS or
// authentication work, a pool that pre-connects) beside keep-alive
// connections idle a shorter while than it has waited: a newcomer closes
// the idle one, older, and the late writer is answered. Closing never-used
// connections first closed every client that wrote 60 ms or more late
// while pollers held the places.
TEST(ConnectionBounds, ALateWriterBesideIdleKeepAliveConnectionsIsAnswered) {
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = 3});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> pollers;
  for (int i = 0; i < 2; ++i) pollers.push_back(idle_connection(FLOODER, port));
  std::this_thread::sleep_for(50ms);  // the pollers' answers are out before the late writer connects
  Fd late = connect_from(OTHER, port);
  ASSERT_TRUE(late);
  std::this_thread::sleep_for(Connections::SETTLED + 50ms);
  EXPECT_EQ(not_answered(THIRD, port, 10s), std::nullopt);
  ASSERT_TRUE(send_all(late, CLOSING_GET));
  const Read read = read_until(late, 10s, whole_ok_answer);
  EXPECT_TRUE(whole_ok_answer(read.data)) << "reset " << read.reset << ": " << read.data.substr(0, 200);
  EXPECT_TRUE(closed_by_server(pollers[0], false)) << "the poller idle longest made room";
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
  std::this_thread::sleep_for(Connections::SETTLED + 100ms);  // the longest idle goes first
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
  const HeldRequests held;
  held.add_route(server);
  const int port = server.start();
  std::vector<Fd> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(connect_from(FLOODER, port));
    ASSERT_TRUE(busy.back());
    ASSERT_TRUE(send_all(busy.back(), "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  ASSERT_EQ(held.wait_until_holding(2), 2u);
  Fd waiting = connect_from(OTHER, port);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(send_all(waiting, CLOSING_GET));
  const Read meanwhile = read_until(waiting, Connections::SETTLED * 2, {});
  EXPECT_TRUE(meanwhile.timed_out);
  EXPECT_EQ(meanwhile.data, "");
  EXPECT_TRUE(logged(capture, "the server's bound of 2 (max_connections) reached 1 time with none slow, idle or lingering"));
  held.released->store(true);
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

// An address of its own for each of `count` connections, from 127.1.0.1 on.
std::string many(std::size_t i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// Busy connections from many addresses, two each (the heaviest), beside
// never-used ones from more addresses, one each: a new connection from yet
// another address finds the never-used ones, however many addresses are
// heavier. A search among the 64 heaviest addresses found none, and the
// newcomer waited for their read time-out (30 s).
TEST(ConnectionBounds, NoNumberOfBusyAddressesHidesTheIdleConnectionsOfOthers) {
  constexpr std::size_t SHIELD = 70, UNUSED = 20;
  net::Server server({.threads = 2, .max_connections = 2 * SHIELD + UNUSED});
  add_ok_route(server);
  const HeldRequests requests;
  requests.add_route(server);
  const int port = server.start();
  std::vector<Fd> held;
  for (std::size_t i = 0; i < 2 * SHIELD; ++i) {
    held.push_back(connect_from(many(i / 2).c_str(), port));
    ASSERT_TRUE(send_all(held.back(), "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  for (std::size_t i = 0; i < UNUSED; ++i) held.push_back(connect_from(many(SHIELD + i).c_str(), port));
  ASSERT_EQ(requests.wait_until_holding(2 * SHIELD), 2 * SHIELD);
  std::this_thread::sleep_for(Connections::SETTLED);
  EXPECT_EQ(not_answered(OTHER, port, 5s), std::nullopt);
  requests.released->store(true);
  server.stop(100ms);
}

// A burst from one address over the server's bound, whose requests come
// late (a loaded event loop connects them all first): none of its
// connections is closed empty to make room for another of the burst;
// each is served, or answered 503 once it has waited for a place.
TEST(ConnectionBounds, ABurstOverTheBoundWhoseRequestsComeLateIsServedOrAnswered) {
  constexpr std::size_t BOUND = 24, BURST = 40;
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = BOUND});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> burst;
  for (std::size_t i = 0; i < BURST; ++i) burst.push_back(connect_from(FLOODER, port));
  // Later than SETTLED: a loaded event loop writes a burst's requests a
  // second or more after their connects.
  std::this_thread::sleep_for(1500ms);
  for (auto& fd : burst) ASSERT_TRUE(send_all(fd, KEPT_GET));
  auto served_or_busy = [](const std::string& data) {
    return whole_ok_answer(data) ||
           (data.starts_with("HTTP/1.1 503 ") && data.find("Retry-After: ") != std::string::npos &&
            data.find("\r\n\r\n") != std::string::npos);
  };
  std::size_t served = 0;
  for (std::size_t i = 0; i < BURST; ++i) {
    const Read read = read_until(burst[i], 20s, served_or_busy);
    EXPECT_TRUE(served_or_busy(read.data)) << i << ": reset " << read.reset << ", '" << read.data.substr(0, 100) << "'";
    served += whole_ok_answer(read.data) ? 1 : 0;
  }
  EXPECT_GE(served, BOUND);
  server.stop(100ms);
}

// A flood of never-used connections from many addresses, past the bound:
// a new client from another address is answered while the flood is held.
TEST(ConnectionBounds, AnIdleFloodFromManyAddressesLetsANewClientIn) {
  constexpr std::size_t BOUND = 64, FLOOD = 100;
  net::Server server({.threads = 2, .max_connections = BOUND});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> flood;
  for (std::size_t i = 0; i < FLOOD; ++i) flood.push_back(connect_from(many(i).c_str(), port));
  std::this_thread::sleep_for(Connections::SETTLED);
  for (int probe = 0; probe < 3; ++probe) EXPECT_EQ(not_answered(OTHER, port, 5s), std::nullopt) << probe;
  EXPECT_GE(FLOOD - closed_count(flood, false), BOUND / 2) << "answered while the flood was held";
  server.stop(100ms);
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
  // Room is made as fast as connections arrive: a lingering flood's 270 or so
  // queued ahead of the probe are placed in about a second on two busy
  // cores, and in 2 s on a machine loaded to four times its cores (one
  // claim at a time placed 58-67 a second, and the probe waited 5 s or
  // more).
  const auto limit = lingering ? 3s : 10s;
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
