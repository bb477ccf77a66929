// A burst of large uploads written by one client loop, 256 KiB at a time,
// to a server whose loop a handler holds busy: every connection is
// answered. The client is stuck writing the one connection the held server
// does not read, so its other connections send their first byte long after
// the server took them; a new connection's first request is waited for as
// long as a request may take (not the keep-alive idle limit), and no limit
// counts the time the server itself spent not reading: one that passes while
// what the client sent waits unread cuts nothing.

#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t BODY = 1024 * 1024;
constexpr std::size_t PIECE = 256 * 1024;

std::string upload(std::size_t body_bytes) {
  return "POST /size HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body_bytes) +
         "\r\n\r\n" + std::string(body_bytes, 'u');
}

// A server of one loop: /size answers the length of the body it got, and
// /hold holds the loop (it does nothing else meanwhile) until released.
struct HeldLoop {
  explicit HeldLoop(net::ServerOptions options) : server(std::move(options)) {
    server.route("POST", "/size", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text(std::to_string(ex.request().body.size()));
    });
    server.route("GET", "/hold", [holding = holding_, released = released_](
                                     net::Exchange&) -> aio::awaitable<net::ServerResponse> {
      holding->set_value();
      released.wait();
      co_return net::ServerResponse::text("held");
    });
    at = {asio::ip::address_v4::loopback(), static_cast<unsigned short>(server.start())};
  }
  ~HeldLoop() {
    if (!released_now_) release();  // a test that failed halfway
    server.stop();
  }

  // Holds the loop, from a connection of its own, until release().
  void hold() {
    holder.connect(at);
    asio::write(holder, asio::buffer(std::string("GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    holding_->get_future().wait();
  }
  void release() {
    released_now_ = true;
    release_->set_value();
  }

  asio::io_context ctx;
  net::Server server;
  tcp::endpoint at;
  tcp::socket holder{ctx};

 private:
  std::shared_ptr<std::promise<void>> holding_ = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> release_ = std::make_shared<std::promise<void>>();
  std::shared_future<void> released_ = release_->get_future().share();
  bool released_now_ = false;
};

}  // namespace

TEST(Burst, EveryUploadOfABurstWrittenByOneLoopIsAnsweredWhileTheServerIsHeldBusy) {
  constexpr int CONNECTIONS = 6;
  // Limits shorter than the hold, except the read time-out, which bounds the
  // wait for a new connection's first request. The body limits are longer
  // than a loaded machine takes to write a round of pieces once the loop is
  // free: past them, a body whose client is slow is rightly cut.
  constexpr auto LIMIT = std::chrono::milliseconds(1000);
  HeldLoop held({.threads = 1,
                 .idle_timeout = std::chrono::milliseconds(100),
                 .read_timeout = std::chrono::seconds(60),
                 .body_grace = LIMIT,
                 .max_body_pause = LIMIT});
  std::vector<tcp::socket> uploads;
  std::vector<std::string> requests;
  for (int i = 0; i < CONNECTIONS; ++i) {
    uploads.emplace_back(held.ctx).connect(held.at);
    requests.push_back(upload(BODY));
  }
  std::vector<std::size_t> sent(CONNECTIONS, 0);
  auto write_piece = [&](int i) {
    const std::size_t n = std::min(PIECE, requests[i].size() - sent[i]);
    boost::system::error_code ec;
    asio::write(uploads[i], asio::buffer(requests[i].data() + sent[i], n), ec);
    sent[i] = ec ? requests[i].size() : sent[i] + n;  // a connection the server closed is written no more
  };
  // The first upload's body has begun to arrive when the loop is held.
  write_piece(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  held.hold();

  // One loop writes the uploads in turn, a piece at a time, and waits on
  // the first, which the held server does not read.
  std::thread writer([&] {
    for (bool more = true; more;) {
      more = false;
      for (int i = 0; i < CONNECTIONS; ++i) {
        if (sent[i] == requests[i].size()) continue;
        write_piece(i);
        more = true;
      }
    }
  });
  std::this_thread::sleep_for(LIMIT + std::chrono::milliseconds(500));  // past the idle limit, the grace and the pause
  held.release();
  writer.join();

  for (int i = 0; i < CONNECTIONS; ++i) {
    SCOPED_TRACE("upload " + std::to_string(i));
    std::string reply;
    boost::system::error_code ec;
    asio::read(uploads[i], asio::dynamic_buffer(reply), ec);  // until the server closes
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << "'" << reply.substr(0, 300) << "' " << ec.message();
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::to_string(BODY))) << reply.substr(0, 300);
  }
  std::string hold_reply;
  boost::system::error_code ec;
  asio::read(held.holder, asio::dynamic_buffer(hold_reply), ec);
  EXPECT_TRUE(hold_reply.ends_with("\r\n\r\nheld")) << hold_reply;
}

// Hundreds of bodies whose pause limit passes while the loop is held, their
// next bytes arriving after it: once the loop is free, the limits of all of
// them are due at once, but the loop takes in at most 128 ready sockets at a
// time, so most limits are looked at before their sockets' bytes are read.
// None is cut: the bytes were there.
TEST(Burst, LimitsThatPassWhileTheServerIsHeldCutNoBodyWhoseBytesWereWaiting) {
  constexpr int CONNECTIONS = 300;
  constexpr std::size_t HALF = 10;
  // Longer than opening and writing to all the connections takes on a busy
  // machine (over 1 s on two loaded cores): the first ones' limits must not
  // pass before the loop is held.
  constexpr auto LIMIT = std::chrono::milliseconds(3000);
  HeldLoop held({.threads = 1, .read_timeout = std::chrono::seconds(60), .body_grace = LIMIT, .max_body_pause = LIMIT});
  std::vector<tcp::socket> uploads;
  const std::string request = upload(2 * HALF);
  const std::string first_part = request.substr(0, request.size() - HALF);
  for (int i = 0; i < CONNECTIONS; ++i) {
    uploads.emplace_back(held.ctx).connect(held.at);
    asio::write(uploads.back(), asio::buffer(first_part));
  }
  held.hold();
  std::this_thread::sleep_for(LIMIT + std::chrono::milliseconds(200));  // the pause limits pass
  for (auto& socket : uploads) asio::write(socket, asio::buffer(request.data() + first_part.size(), HALF));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held.release();

  int answered = 0;
  for (int i = 0; i < CONNECTIONS; ++i) {
    std::string reply;
    boost::system::error_code ec;
    asio::read(uploads[i], asio::dynamic_buffer(reply), ec);
    if (reply.starts_with("HTTP/1.1 200 OK\r\n") && reply.ends_with("\r\n\r\n" + std::to_string(2 * HALF))) {
      ++answered;
    } else {
      ADD_FAILURE() << "upload " << i << ": '" << reply.substr(0, 300) << "'";
    }
  }
  EXPECT_EQ(answered, CONNECTIONS);
}
