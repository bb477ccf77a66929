#include "tarn_agents/platform/net/client/detail/stall_watch.hpp"

#include <algorithm>

namespace tarn_agents::net::detail {

namespace {
// Lanes of time-outs no wait uses any more are dropped beyond these.
constexpr std::size_t LANES_KEPT = 4;
}  // namespace

StallWatch::Lane& StallWatch::lane_for(std::chrono::milliseconds timeout) {
  for (auto& lane : lanes_)
    if (lane.timeout == timeout) return lane;
  return lanes_.emplace_back(Lane{timeout});
}

void StallWatch::watch(PlainConnection& connection, std::chrono::milliseconds timeout, Clock::time_point deadline) {
  if (connection.watch_) unwatch(connection);
  auto& lane = lane_for(timeout);
  connection.watch_ = this;
  connection.timeout_ = timeout;
  connection.deadline_ = deadline;
  // Deadlines come in order but for the odd one: it is placed back.
  PlainConnection* earlier = lane.latest;
  while (earlier && earlier->deadline_ > deadline) earlier = earlier->earlier_;
  PlainConnection* later = earlier ? earlier->later_ : lane.earliest;
  connection.earlier_ = earlier;
  connection.later_ = later;
  (earlier ? earlier->later_ : lane.earliest) = &connection;
  (later ? later->earlier_ : lane.latest) = &connection;
  ++watched_;
  if (!closed_ && (!armed_ || deadline < armed_for_)) arm(deadline);
}

void StallWatch::unwatch(PlainConnection& connection) noexcept {
  if (connection.watch_ != this) return;
  auto found = std::find_if(lanes_.begin(), lanes_.end(), [&](const Lane& l) { return l.timeout == connection.timeout_; });
  auto& lane = *found;
  (connection.earlier_ ? connection.earlier_->later_ : lane.earliest) = connection.later_;
  (connection.later_ ? connection.later_->earlier_ : lane.latest) = connection.earlier_;
  connection.watch_ = nullptr;
  connection.earlier_ = connection.later_ = nullptr;
  if (!lane.earliest && lanes_.size() > LANES_KEPT) lanes_.erase(found);
  // A timer set for a deadline that left is let fire early; with no wait
  // left it goes, so that it does not keep an idle loop running.
  if (--watched_ == 0 && armed_) {
    armed_ = 0;
    timer_.cancel();
  }
}

void StallWatch::shutdown() noexcept {
  closed_ = true;
  armed_ = 0;
  timer_.cancel();
}

void StallWatch::arm(Clock::time_point at) {
  armed_ = ++armings_;
  armed_for_ = at;
  timer_.expires_at(at);  // a pending wait is cancelled; its handler sees the arming has passed
  timer_.async_wait([this, arming = armed_](boost::system::error_code ec) {
    if (ec || armed_ != arming) return;
    armed_ = 0;
    on_timer();
  });
}

void StallWatch::on_timer() {
  const auto now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  for (std::size_t i = 0; i < lanes_.size();) {
    PlainConnection* first = lanes_[i].earliest;
    if (first && first->deadline_ <= now) {
      // Unlinked, and its lane may go: the lane at i is looked at again.
      unwatch(*first);
      first->stalled_ = true;
      boost::system::error_code ignored;
      first->socket_.cancel(ignored);
      continue;
    }
    if (first) next = std::min(next, first->deadline_);
    ++i;
  }
  if (watched_ > 0 && !closed_) arm(next);
}

}  // namespace tarn_agents::net::detail
