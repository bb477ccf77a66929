#pragma once
// The waits of a loop's plain connections that must end by a deadline, and
// one timer for them all: a wait that outlasts its deadline stalls its
// connection (the socket's pending operations are cancelled, so the waiting
// transfer resumes and reports the time-out).
//
// Why not a timer per wait: arming and cancelling one per request costs a
// timer queue insertion and removal, and a handler call, each time. Here a
// wait is linked into a list in deadline order (one list per time-out, so
// each grows at its end: a wait's deadline is its last progress plus the
// time-out) and unlinked when it ends; the timer is set for the earliest
// deadline, and when it fires only the waits that are overdue are stalled.
// When the last wait ends the timer is cancelled, so an idle loop has no
// work left. One thread (the loop's) uses it.

#include "tarn_agents/platform/net/client/detail/plain_connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <vector>

namespace tarn_agents::net::detail {

class StallWatch {
 public:
  using Clock = PlainConnection::Clock;

  explicit StallWatch(boost::asio::io_context& loop) : timer_(loop) {}
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // `connection` waits, with `timeout` since its last progress: until
  // `deadline` at most.
  void watch(PlainConnection& connection, std::chrono::milliseconds timeout, Clock::time_point deadline);
  // Its wait ended (or it is closed).
  void unwatch(PlainConnection& connection) noexcept;
  // No timer from now on (the loop shuts down).
  void shutdown() noexcept;

 private:
  struct Lane {
    std::chrono::milliseconds timeout;
    PlainConnection* earliest = nullptr;
    PlainConnection* latest = nullptr;
  };

  Lane& lane_for(std::chrono::milliseconds timeout);
  void arm(Clock::time_point at);
  void on_timer();

  boost::asio::steady_timer timer_;
  std::vector<Lane> lanes_;
  std::size_t watched_ = 0;
  bool closed_ = false;
  // The timer's pending wait: its arming (0 when none) and its time.
  unsigned long armed_ = 0;
  unsigned long armings_ = 0;
  Clock::time_point armed_for_;
};

}  // namespace tarn_agents::net::detail
