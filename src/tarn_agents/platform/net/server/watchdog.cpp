#include "tarn_agents/platform/net/server/detail/watchdog.hpp"

namespace tarn_agents::net::detail {

void Watchdog::arm_until(time_point deadline) {
  timed_out_ = false;
  deadline_ = deadline;
  if (!waiting_ || deadline_ < timer_.expiry()) wait();
}

void Watchdog::cancel() {
  disarm();
  timer_.cancel();
  waiting_ = false;
}

void Watchdog::wait() {
  waiting_ = true;
  timer_.expires_at(deadline_);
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
    timed_out_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  });
}

}  // namespace tarn_agents::net::detail
