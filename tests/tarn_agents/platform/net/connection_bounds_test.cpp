// The bounds on the connections a server holds (ServerOptions,
// "Connections"), from raw clients on addresses of the loopback network
// (127.0.0.1 the flooding client, 127.0.0.2 another, 127.0.0.3 a third).
// Every connection counts, idle or lingering ones too: an address at its
// share has its new connection closed at once; at the server's bound an idle
// or lingering connection of the heaviest address is closed to make room,
// and a new connection is refused when none can be. With the bounds that the
// descriptor limit gives (256 here, in a child process of its own), one
// address holding idle or lingering connections past it does not keep
// another address from being answered while it holds them. A failed accept
// is logged at most once a second, with a count.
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

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

sockaddr_in loopback(const char* address, int port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &at.sin_addr);
  return at;
}

// A connection from `source` to the server on 127.0.0.1; empty when it
// cannot be made within 5 s (a listen queue full).
Fd connect_from(const char* source, int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const timeval five_seconds{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &five_seconds, sizeof five_seconds);
  const sockaddr_in from = loopback(source, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return Fd();
  const sockaddr_in to = loopback("127.0.0.1", port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return Fd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

bool send_all(const Fd& fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd.get(), POLLOUT, 0};
      ::poll(&writable, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// What the connection sends until `done` says it is enough, the server
// closes it, or `limit` passes; `meanwhile` runs at least every 50 ms.
struct Read {
  std::string data;
  bool ended = false;  // the server closed (or reset) the connection
  bool timed_out = false;
};
Read read_until(const Fd& fd, Clock::duration limit, const std::function<bool(const std::string&)>& done,
                const std::function<void()>& meanwhile = {}) {
  Read read;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done && done(read.data)) return read;
    if (Clock::now() >= deadline) {
      read.timed_out = true;
      return read;
    }
    if (meanwhile) meanwhile();
    pollfd readable{fd.get(), POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      read.data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      read.ended = true;
      return read;
    }
  }
}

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
using Verdict = Connections::Verdict;

Connections::Address address(const char* text) {
  return net::detail::Admission::address_of(boost::asio::ip::make_address(text));
}

Verdict admit(Connections& connections, const char* client, Connections::Slot& slot) {
  std::weak_ptr<net::detail::Session> evict;
  return connections.admit(address(client), slot, evict);
}

TEST(ConnectionCount, TheBoundsFromTheDescriptorLimitLeaveRoomForTheApplication) {
  using net::detail::connection_limits_for;
  EXPECT_EQ(connection_limits_for(256).total, 128u);
  EXPECT_EQ(connection_limits_for(256).per_address, 64u);
  EXPECT_EQ(connection_limits_for(1024).total, 704u);
  EXPECT_EQ(connection_limits_for(1024).per_address, 352u);
  EXPECT_EQ(connection_limits_for(65536).total, 49088u);
  EXPECT_GE(connection_limits_for(4).total, 1u);
  EXPECT_GE(connection_limits_for(4).per_address, 1u);
  EXPECT_GT(net::detail::descriptor_limit(), 0u);
}

TEST(ConnectionCount, AnAddressAtItsShareIsRefusedAndEveryPlaceComesBack) {
  Connections connections;
  connections.configure({.total = 10, .per_address = 2});
  std::vector<Connections::Slot> slots(3);
  EXPECT_EQ(admit(connections, "10.0.0.1", slots[0]), Verdict::taken);
  EXPECT_EQ(admit(connections, "10.0.0.1", slots[1]), Verdict::taken);
  EXPECT_EQ(admit(connections, "10.0.0.1", slots[2]), Verdict::address_full);
  EXPECT_FALSE(slots[2]);
  EXPECT_EQ(admit(connections, "::1", slots[2]), Verdict::taken);
  EXPECT_EQ(connections.total(), 3u);
  EXPECT_EQ(connections.of(address("10.0.0.1")), 2u);
  slots[0].release();
  EXPECT_EQ(connections.of(address("10.0.0.1")), 1u);
  slots.clear();
  EXPECT_EQ(connections.total(), 0u);
  EXPECT_EQ(connections.of(address("10.0.0.1")), 0u);
}

TEST(ConnectionCount, AtTheBoundAnIdleOrLingeringConnectionOfTheHeaviestAddressMakesRoom) {
  Connections connections;
  connections.configure({.total = 5, .per_address = 0});
  std::vector<Connections::Slot> heavy(3);
  std::vector<Connections::Slot> light(2);
  for (auto& slot : heavy) EXPECT_EQ(admit(connections, "10.0.0.1", slot), Verdict::taken);
  for (auto& slot : light) EXPECT_EQ(admit(connections, "10.0.0.3", slot), Verdict::taken);
  // None idle or lingering: the new one is refused.
  Connections::Slot newcomer;
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer), Verdict::server_full);
  // The light address's idle connection is not taken while the heaviest has one.
  light[0].idle();
  heavy[1].lingering();
  EXPECT_EQ(admit(connections, "10.0.0.2", newcomer), Verdict::room_made);
  EXPECT_TRUE(heavy[1].evicted());
  EXPECT_FALSE(heavy[1].busy());  // its session closes it
  EXPECT_FALSE(light[0].evicted());
  EXPECT_EQ(connections.total(), 5u);
  EXPECT_EQ(connections.of(address("10.0.0.1")), 2u);
  // Now the heaviest (2, 2 and 1) with one to close is the light address.
  Connections::Slot another;
  EXPECT_EQ(admit(connections, "10.0.0.2", another), Verdict::room_made);
  EXPECT_TRUE(light[0].evicted());
  // A connection that took its request back in time is not closed.
  heavy[0].idle();
  EXPECT_TRUE(heavy[0].busy());
  Connections::Slot third;
  EXPECT_EQ(admit(connections, "10.0.0.4", third), Verdict::server_full);
  heavy[1].release();  // already counted out: nothing more given back
  EXPECT_EQ(connections.total(), 5u);
  heavy.clear();
  light.clear();
  newcomer.release();
  another.release();
  EXPECT_EQ(connections.total(), 0u);
}

void add_ok_route(net::Server& server) {
  server.route("GET", "/ok", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("ok");
  });
}

// A new connection from an address that holds its share is closed at once,
// unanswered; the address's other connections stay, and another address is
// served.
TEST(ConnectionBounds, ANewConnectionFromAnAddressAtItsShareIsClosedAtOnce) {
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections_per_address = 3});
  add_ok_route(server);
  const int port = server.start();
  std::vector<Fd> held;
  for (int i = 0; i < 3; ++i) held.push_back(idle_connection(FLOODER, port));
  Fd over = connect_from(FLOODER, port);
  ASSERT_TRUE(over);
  send_all(over, KEPT_GET);  // may find it closed already
  const Read read = read_until(over, 10s, {});
  EXPECT_TRUE(read.ended);
  EXPECT_EQ(read.data, "");
  EXPECT_EQ(closed_count(held, false), 0u);
  EXPECT_EQ(not_answered(OTHER, port, 10s), std::nullopt);
  server.stop();
}

// At the server's bound, a new connection takes the place of an idle
// connection of the address that holds the most; the other address's stay.
TEST(ConnectionBounds, AtTheServersBoundAnIdleConnectionOfTheHeaviestAddressIsClosed) {
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = 6, .max_connections_per_address = 0});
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
  EXPECT_EQ(closed_count(lighter, false), 0u);
  server.stop();
}

// At the server's bound, a lingering connection (answered, its client still
// sending) is closed to make room.
TEST(ConnectionBounds, AtTheServersBoundALingeringConnectionIsClosed) {
  net::Server server({.threads = 2, .max_connections = 2, .max_connections_per_address = 0});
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
// connection is closed at once, unanswered; once they are idle, one of them
// makes room.
TEST(ConnectionBounds, AtTheServersBoundWithNothingToCloseANewConnectionIsRefused) {
  net::Server server({.threads = 2, .idle_timeout = 60s, .max_connections = 2, .max_connections_per_address = 0});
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
  {
    Fd refused = connect_from(OTHER, port);
    ASSERT_TRUE(refused);
    send_all(refused, KEPT_GET);
    const Read read = read_until(refused, 10s, {});
    EXPECT_TRUE(read.ended);
    EXPECT_EQ(read.data, "");
  }
  released->store(true);
  for (const auto& fd : busy) {
    const Read read = read_until(fd, 30s, whole_ok_answer);
    EXPECT_TRUE(whole_ok_answer(read.data)) << read.data.substr(0, 200);
  }
  EXPECT_EQ(not_answered(OTHER, port, 10s), std::nullopt);
  server.stop();
}

// ---------------------------------------------------------------------------
// Floods against the bounds the descriptor limit gives.

enum class Flood { idle, lingering };

constexpr int FLOOD_CONNECTIONS = 400;
constexpr int PROBES = 5;
constexpr rlim_t SERVER_DESCRIPTORS = 256;
// Of the flood's connections, at least this many are still held by the
// server when each probe is answered (with 256 descriptors the flooding
// address's share is 64): the answer came while the flood was held.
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
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = SERVER_DESCRIPTORS;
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
  net::Server server({.threads = 1, .idle_timeout = 60s, .max_connections = 0, .max_connections_per_address = 0});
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
