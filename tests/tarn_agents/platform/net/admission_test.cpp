// The server under overload, against raw sockets: a request that would take
// it over its limits (requests being served, body bytes taken in, in all or
// for one client address) is answered 503 with Retry-After and the busy
// answer, unread when its head shows it; requests that fit are served;
// every share is given back once its request is done, whether it was
// answered or never arrived whole. Cheap hostile clients (slow bodies,
// chunked bodies that never end, heads without bodies) hold next to nothing
// and are cut with 408 after a short grace, while a well-behaved client is
// served throughout.

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include "raw_replies.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <functional>
#include <sstream>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Requests to /hold are served until the test lets them go; /size answers
// the length of the body it got.
struct HeldServer {
  explicit HeldServer(net::ServerOptions options) : server(options) {
    auto released = released_;
    auto holding = holding_;
    server.route("POST", "/hold", [released, holding](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      ++*holding;
      while (!*released) co_await aio::sleep(std::chrono::milliseconds(2));
      co_return net::ServerResponse::text("held " + std::to_string(ex.request().body.size()));
    });
    server.route("POST", "/size", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text(std::to_string(ex.request().body.size()));
    });
    server.route("GET", "/whoami", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text(ex.request().remote_address());
    });
    server.busy_answer([](std::string_view why) {
      return net::ServerResponse::text(R"({"busy":true,"why":")" + std::string(why) + R"("})", 500,
                                       "application/json");
    });
    port = server.start();
  }
  ~HeldServer() { server.stop(); }

  tcp::socket connect() { return connect_from("127.0.0.1"); }
  // From another loopback address: another client address to the server.
  tcp::socket connect_from(const char* address) {
    tcp::socket socket(ctx);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(address), 0});
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    return socket;
  }
  // Waits (without a time limit: the test's own time-out is the bound) until
  // `count` requests are inside /hold.
  void wait_holding(int count) const {
    while (*holding_ < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void release() { *released_ = true; }

  asio::io_context ctx;
  net::Server server;
  int port = 0;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> holding_ = std::make_shared<std::atomic<int>>(0);
};

std::string head(const std::string& path, std::size_t body_bytes) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body_bytes) + "\r\n\r\n";
}

// Reads until the server closes the connection.
std::string read_all(tcp::socket& socket) {
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

std::string send_whole(tcp::socket& socket, const std::string& path, std::size_t body_bytes) {
  asio::write(socket, asio::buffer(head(path, body_bytes) + std::string(body_bytes, 'b')));
  return read_all(socket);
}

}  // namespace

TEST(Admission, RequestsOverTheLimitsAreAnsweredBusyUnreadAndTheOthersServed) {
  struct Case {
    const char* name;
    std::size_t max_requests;
    std::size_t max_bytes;
    std::vector<std::size_t> held;  // bodies of the requests being served
    std::size_t newcomer;           // body of the request that comes meanwhile
    const char* reason;             // why it is refused; nullptr: it is served
  };
  const std::vector<Case> cases = {
      {"as many requests as allowed", 2, 0, {10, 10}, 10,
       "the server is serving as many requests as it takes at once (2)"},
      {"one request fewer than allowed", 3, 0, {10, 10}, 10, nullptr},
      {"bytes that would pass the limit", 0, 1000, {600}, 401,
       "the request bodies the server is taking in would pass the 1000 bytes it holds at once"},
      {"bytes that reach the limit exactly", 0, 1000, {600}, 400, nullptr},
      {"a lone request larger than the bytes allowed", 0, 1000, {}, 5000, nullptr},
      {"no limits", 0, 0, {6000, 6000, 6000}, 6000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer served({.threads = 2,
                       .max_requests_in_flight = c.max_requests,
                       .max_body_bytes_in_flight = c.max_bytes,
                       .busy_retry_after = std::chrono::seconds(7)});
    std::vector<tcp::socket> held;
    for (std::size_t bytes : c.held) {
      held.push_back(served.connect());
      asio::write(held.back(), asio::buffer(head("/hold", bytes) + std::string(bytes, 'h')));
    }
    served.wait_holding(static_cast<int>(c.held.size()));

    auto newcomer = served.connect();
    if (c.reason) {
      // Only the head is sent: the answer must not wait for the body.
      asio::write(newcomer, asio::buffer(head("/size", c.newcomer)));
      const std::string reply = read_all(newcomer);
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << reply;
      EXPECT_NE(reply.find("\r\nRetry-After: 7\r\n"), std::string::npos) << reply;
      EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
      EXPECT_NE(reply.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << reply;
      EXPECT_TRUE(reply.ends_with(std::string("\r\n\r\n{\"busy\":true,\"why\":\"") + c.reason + "\"}")) << reply;
    } else {
      const std::string reply = send_whole(newcomer, "/size", c.newcomer);
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::to_string(c.newcomer))) << reply;
    }

    served.release();
    for (std::size_t i = 0; i < held.size(); ++i) {
      const std::string reply = read_all(held[i]);
      EXPECT_TRUE(reply.ends_with("\r\n\r\nheld " + std::to_string(c.held[i]))) << reply;
    }
    // Every share was given back: the newcomer comes in now.
    auto again = served.connect();
    EXPECT_TRUE(send_whole(again, "/size", c.newcomer).starts_with("HTTP/1.1 200 OK"));
  }
}

// A request whose body never arrives whole (its client leaves, or is too
// slow) frees its place as well as one that is answered.
TEST(Admission, ARequestThatNeverArrivesWholeGivesItsPlaceBack) {
  HeldServer served({.threads = 1,
                     .read_timeout = std::chrono::milliseconds(200),
                     .body_grace = std::chrono::milliseconds(200),
                     .max_requests_in_flight = 1,
                     .max_body_bytes_in_flight = 0});
  auto leaving = served.connect();
  asio::write(leaving, asio::buffer(head("/size", 100) + "only ten b"));
  leaving.shutdown(tcp::socket::shutdown_send);  // gone with 90 bytes owed
  EXPECT_EQ(read_all(leaving), "");              // the server closed its side: it is done with it
  auto slow = served.connect();
  asio::write(slow, asio::buffer(head("/size", 100) + "only ten b"));
  EXPECT_TRUE(read_all(slow).starts_with("HTTP/1.1 408 Request Timeout"));
  auto next = served.connect();
  const std::string reply = send_whole(next, "/size", 100);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
}

namespace {

using Clock = std::chrono::steady_clock;

using tarn_agents::testing::body_of;
using tarn_agents::testing::status_line;

// Sends one byte on each socket every `every` until the server answers it
// (a reply has begun to arrive), or `limit` has passed; then reads every
// reply whole. The replies, and when each began to arrive.
struct Dripped {
  std::vector<std::string> replies;
  std::vector<Clock::duration> answered_after;
};
Dripped drip(std::vector<tcp::socket>& sockets, std::chrono::milliseconds every, std::chrono::seconds limit,
             const std::string& byte = "b") {
  Dripped out;
  const auto start = Clock::now();
  out.answered_after.assign(sockets.size(), Clock::duration::max());
  std::size_t open = sockets.size();
  while (open > 0 && Clock::now() - start < limit) {
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (out.answered_after[i] != Clock::duration::max()) continue;
      boost::system::error_code ec;
      if (sockets[i].available(ec) > 0 || ec) {
        out.answered_after[i] = Clock::now() - start;
        --open;
        continue;
      }
      asio::write(sockets[i], asio::buffer(byte), ec);
    }
    std::this_thread::sleep_for(every);
  }
  for (auto& socket : sockets) out.replies.push_back(read_all(socket));
  return out;
}

// A well-behaved client: one whole request on a fresh connection every few
// milliseconds until `until` returns true; the status lines of the answers.
std::vector<std::string> well_behaved(HeldServer& served, const std::function<bool()>& until) {
  std::vector<std::string> statuses;
  while (!until()) {
    auto socket = served.connect();
    statuses.push_back(status_line(send_whole(socket, "/size", 500)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return statuses;
}

}  // namespace

// Slow senders announcing, together, every byte the server takes in at once,
// and sending one byte in a while: they hold only what has arrived, so a
// well-behaved client is served all along, and each is cut with 408 soon
// after the grace, long before the read time-out.
TEST(Admission, SlowSendersHoldOnlyWhatArrivedAndAreCutAfterTheGrace) {
  HeldServer served({.threads = 2,
                     .read_timeout = std::chrono::seconds(20),
                     .body_grace = std::chrono::milliseconds(500),
                     .min_body_rate = 100,
                     .max_requests_in_flight = 20,
                     .max_body_bytes_in_flight = 13 * 1000});
  std::vector<tcp::socket> slow;
  for (int i = 0; i < 13; ++i) {
    slow.push_back(served.connect());
    asio::write(slow.back(), asio::buffer(head("/size", 1000)));
  }
  std::atomic<bool> attack_over{false};
  std::vector<std::string> statuses;
  std::thread client([&] { statuses = well_behaved(served, [&] { return attack_over.load(); }); });
  const Dripped dripped = drip(slow, std::chrono::milliseconds(100), std::chrono::seconds(10));
  attack_over = true;
  client.join();

  EXPECT_GE(statuses.size(), 5u);
  for (const auto& status : statuses) EXPECT_EQ(status, "HTTP/1.1 200 OK");
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_EQ(status_line(dripped.replies[i]), "HTTP/1.1 408 Request Timeout") << dripped.replies[i];
    EXPECT_EQ(body_of(dripped.replies[i]),
              "Request Timeout: the request body arrived slower than 100 bytes a second");
    EXPECT_LT(dripped.answered_after[i], std::chrono::seconds(5));
  }
}

// Chunked bodies announce no length: they count as they arrive. Bodies that
// withhold their end take the bytes in flight only up to the limit (the rest
// are answered 503 as their bytes come, saying why), and those let in are
// cut with 408 once they pause longer than the grace; a request without a
// body is served meanwhile, and once they are gone a body fits again.
TEST(Admission, ChunkedBodiesCountAsTheyArriveAndOnesWithoutAnEndAreCut) {
  constexpr std::size_t BODY = 16 * 1024;
  HeldServer served({.threads = 2,
                     .read_timeout = std::chrono::seconds(20),
                     .body_grace = std::chrono::milliseconds(500),
                     .max_body_pause = std::chrono::milliseconds(500),
                     .max_requests_in_flight = 100,
                     .max_body_bytes_in_flight = 8 * BODY});
  std::ostringstream chunk;
  chunk << std::hex << BODY << "\r\n" << std::string(BODY, 'c') << "\r\n";  // no last chunk
  std::vector<tcp::socket> unended;
  for (int i = 0; i < 20; ++i) {
    unended.push_back(served.connect());
    asio::write(unended.back(),
                asio::buffer("POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk.str()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto card = served.connect();
  asio::write(card, asio::buffer(std::string("GET /whoami HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  const std::string card_reply = read_all(card);
  EXPECT_EQ(status_line(card_reply), "HTTP/1.1 200 OK") << card_reply;

  int busy = 0;
  int cut = 0;
  for (auto& socket : unended) {
    const auto started = Clock::now();
    const std::string reply = read_all(socket);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    if (status_line(reply) == "HTTP/1.1 503 Service Unavailable") {
      ++busy;
      EXPECT_NE(body_of(reply).find("the request bodies the server is taking in would pass the 131072 bytes"),
                std::string::npos)
          << reply;
    } else {
      ++cut;
      EXPECT_EQ(status_line(reply), "HTTP/1.1 408 Request Timeout") << reply;
      EXPECT_EQ(body_of(reply), "Request Timeout: the request body paused for longer than 500 ms") << reply;
    }
  }
  EXPECT_GE(busy, 12);  // at most eight fit at once
  EXPECT_LE(cut, 8);
  auto after = served.connect();
  EXPECT_EQ(status_line(send_whole(after, "/size", BODY)), "HTTP/1.1 200 OK");
}

// More heads than the server takes requests at once, none followed by its
// body: they hold no place, so a request without a body and a whole request
// are served meanwhile, and each head is cut with 408 after the grace.
TEST(Admission, HeadsWithoutBodiesHoldNoPlaceAndAreCutAfterTheGrace) {
  HeldServer served({.threads = 2,
                     .read_timeout = std::chrono::seconds(20),
                     .body_grace = std::chrono::milliseconds(500),
                     .max_requests_in_flight = 10,
                     .max_body_bytes_in_flight = 1000});
  std::vector<tcp::socket> heads;
  for (int i = 0; i < 20; ++i) {
    heads.push_back(served.connect());
    asio::write(heads.back(), asio::buffer(head("/size", 1)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto card = served.connect();
  asio::write(card, asio::buffer(std::string("GET /whoami HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  const std::string card_reply = read_all(card);
  EXPECT_EQ(status_line(card_reply), "HTTP/1.1 200 OK") << card_reply;
  EXPECT_EQ(body_of(card_reply), "127.0.0.1");
  auto whole = served.connect();
  EXPECT_EQ(status_line(send_whole(whole, "/size", 500)), "HTTP/1.1 200 OK");
  for (auto& socket : heads) {
    const auto started = Clock::now();
    const std::string reply = read_all(socket);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 408 Request Timeout") << reply;
    EXPECT_EQ(body_of(reply), "Request Timeout: no part of the request body arrived within 500 ms of its head");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  }
}

// One client address holds at most its share of the places and of the
// bytes; a client from another address still comes in, and is told its own
// address.
TEST(Admission, OneClientAddressHoldsAtMostItsShare) {
  struct Case {
    const char* name;
    std::size_t body;           // of each request
    std::size_t held_from_two;  // requests 127.0.0.2 gets served at once
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"places", 10, 3, "the server is serving as many requests from this client address as one address may have at "
                        "once (3)"},
      {"bytes", 400, 2, "the request bodies from this client address would pass the 1000 bytes one address may have "
                        "the server hold at once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer served({.threads = 2,
                       .max_requests_in_flight = 10,
                       .max_body_bytes_in_flight = 10000,
                       .max_requests_per_address = 3,
                       .max_body_bytes_per_address = 1000});
    std::vector<tcp::socket> held;
    for (std::size_t i = 0; i < c.held_from_two; ++i) {
      held.push_back(served.connect_from("127.0.0.2"));
      asio::write(held.back(), asio::buffer(head("/hold", c.body) + std::string(c.body, 'h')));
    }
    served.wait_holding(static_cast<int>(c.held_from_two));
    auto over = served.connect_from("127.0.0.2");
    const std::string refused = send_whole(over, "/size", c.body);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable") << refused;
    EXPECT_NE(refused.find(c.reason), std::string::npos) << refused;

    auto other = served.connect_from("127.0.0.1");
    EXPECT_EQ(status_line(send_whole(other, "/size", c.body)), "HTTP/1.1 200 OK");
    auto who = served.connect_from("127.0.0.2");
    asio::write(who, asio::buffer(std::string("GET /whoami HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    const std::string reply = read_all(who);
    if (c.body == 10) {
      EXPECT_EQ(status_line(reply), "HTTP/1.1 503 Service Unavailable") << reply;  // a place is a place
    } else {
      EXPECT_EQ(body_of(reply), "127.0.0.2") << reply;  // no body: not refused for the bytes
    }
    served.release();
    for (auto& socket : held) EXPECT_EQ(status_line(read_all(socket)), "HTTP/1.1 200 OK");
  }
}

// A client that waits for "100 Continue" before its body is invited and
// served when its request fits; one whose body would pass the bytes is
// refused at once, without the invitation.
TEST(Admission, ARequestWaitingForContinueIsInvitedOnlyWhenItFits) {
  HeldServer served({.threads = 2, .max_requests_in_flight = 0, .max_body_bytes_in_flight = 1000});
  auto expecting = [](std::size_t bytes) {
    return "POST /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(bytes) + "\r\n\r\n";
  };
  auto first = served.connect();
  asio::write(first, asio::buffer(expecting(600)));
  std::string invitation(25, '\0');
  asio::read(first, asio::buffer(invitation));
  EXPECT_EQ(invitation, "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(first, asio::buffer(std::string(600, 'h')));
  served.wait_holding(1);

  auto second = served.connect();
  asio::write(second, asio::buffer(expecting(600)));
  const std::string refused = read_all(second);
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable") << refused;
  served.release();
  EXPECT_TRUE(read_all(first).ends_with("\r\n\r\nheld 600"));
}
