#include "tarn_agents/platform/net/server/detail/watchdog.hpp"

namespace tarn_agents::net::detail {

namespace {

// How soon a read's limit that passed while bytes waited unread is looked
// at again, should the read pending on them not have set the next limit.
constexpr std::chrono::milliseconds UNREAD_RECHECK{20};

}  // namespace

void Watchdog::arm_until(time_point deadline) {
  timed_out_ = false;
  reading_ = false;
  deadline_ = deadline;
  if (!waiting_ || deadline_ < timer_.expiry()) wait();
}

void Watchdog::arm_read_until(time_point deadline) {
  arm_until(deadline);
  reading_ = true;
}

bool Watchdog::unread_bytes_waiting() const {
  boost::system::error_code ec;
  const std::size_t waiting = socket_.available(ec);
  return !ec && waiting > 0;
}

void Watchdog::cancel() {
  disarm();
  timer_.cancel();
  waiting_ = false;
}

void Watchdog::wait_until(time_point expiry) {
  waiting_ = true;
  timer_.expires_at(expiry);
  timer_.async_wait([this, alive = std::weak_ptr<char>(alive_)](boost::system::error_code ec) {
    // Aborted: a wait for an earlier limit took this one's place, or the
    // connection closed.
    if (alive.expired() || ec) return;
    waiting_ = false;
    if (deadline_ == time_point::max()) return;
    if (clock::now() < deadline_) {
      wait();
      return;
    }
    if (reading_ && unread_bytes_waiting()) {
      wait_until(clock::now() + UNREAD_RECHECK);
      return;
    }
    timed_out_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  });
}

}  // namespace tarn_agents::net::detail
