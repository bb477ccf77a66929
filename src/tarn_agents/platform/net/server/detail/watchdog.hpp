#pragma once
// The time limit of the phase a connection is in (waiting for a request,
// reading one, writing an answer): once it passes, the socket's operations
// are cancelled and timed_out() says so. `arm` starts a limit, `disarm` ends
// it. One timer serves every phase: it is set only when a limit comes
// earlier than its expiry, and when it fires before the limit in force it is
// set again for it, so moving a limit later (at every read of a body) costs
// no timer operation.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace tarn_agents::net::detail {

class Watchdog {
 public:
  using clock = boost::asio::steady_timer::clock_type;
  using time_point = clock::time_point;

  explicit Watchdog(boost::asio::ip::tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void arm(std::chrono::milliseconds limit) { arm_until(clock::now() + limit); }
  void arm_until(time_point deadline);
  // A limit on reading what the client sends: not reached while bytes it
  // sent wait unread in the socket (the loop, busy with other connections,
  // had not come to them yet), so that it never counts time the server
  // itself spent not reading. The read pending on them completes first.
  void arm_read_until(time_point deadline);
  void disarm() { deadline_ = time_point::max(); }
  // The limit in force (time_point::max() when none).
  time_point deadline() const noexcept { return deadline_; }
  // The limit armed last has passed and cancelled the socket's operations.
  bool timed_out() const noexcept { return timed_out_; }
  // Ends the pending wait: the connection closes.
  void cancel();

 private:
  void wait() { wait_until(deadline_); }
  void wait_until(time_point expiry);
  // Bytes the client sent wait in the socket, unread.
  bool unread_bytes_waiting() const;

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::steady_timer timer_;
  time_point deadline_ = time_point::max();
  bool waiting_ = false;
  bool timed_out_ = false;
  bool reading_ = false;  // the limit is a read's (arm_read_until)
  // Tells a wait that completes after the watchdog is gone not to touch it.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tarn_agents::net::detail
