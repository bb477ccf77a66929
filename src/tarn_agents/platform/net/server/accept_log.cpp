#include "tarn_agents/platform/net/server/detail/accept_log.hpp"

#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

namespace {

const logkit::Logger& server_logger() { return logkit::get_logger("tarn_agents.net.server"); }

}  // namespace

AcceptLog::AcceptLog(boost::asio::io_context& loop, std::string where, ConnectionLimits limits)
    : where_(std::move(where)), limits_(limits), timer_(loop) {}

std::string AcceptLog::Count::take(clock::time_point now) {
  std::string since;
  if (said) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_line).count() / 100;
    since = " since the last report " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s ago";
  }
  said = true;
  last_line = now;
  pending = 0;
  return since;
}

void AcceptLog::failed(const boost::system::error_code& error) noexcept {
  ++failures_.pending;
  try {
    last_error_ = error.message();
  } catch (...) {
  }
  say(clock::now(), false);
}

void AcceptLog::refused(const boost::asio::ip::address& peer) noexcept {
  ++address_full_;
  try {
    last_refused_ = peer.to_string();
  } catch (...) {
  }
  bounded();
}

void AcceptLog::closed_to_make_room(Connections::ClosedToMakeRoom closed) noexcept {
  if (closed.at_bound == 0 && closed.at_share == 0 && closed.own_unused == 0) return;
  made_room_.at_bound += closed.at_bound;
  made_room_.at_share += closed.at_share;
  made_room_.own_unused += closed.own_unused;
  bounded();
}

void AcceptLog::waiting() noexcept {
  ++waited_;
  bounded();
}

void AcceptLog::bounded() noexcept {
  ++refusals_.pending;
  say(clock::now(), false);
}

void AcceptLog::close() noexcept {
  closed_ = true;
  try {
    timer_.cancel();
  } catch (...) {
  }
  say(clock::now(), true);
}

void AcceptLog::say(clock::time_point now, bool all) noexcept {
  // A line that cannot be written (out of memory) is dropped, its counts
  // with it: the accept loop goes on whatever becomes of its lines.
  try {
    if (failures_.pending != 0 && (all || failures_.due(now))) say_failures(now);
  } catch (...) {
  }
  try {
    if (refusals_.pending != 0 && (all || refusals_.due(now))) say_refusals(now);
  } catch (...) {
  }
  if (closed_) return;
  auto next = clock::time_point::max();
  if (failures_.pending != 0) next = std::min(next, failures_.last_line + std::chrono::seconds(1));
  if (refusals_.pending != 0) next = std::min(next, refusals_.last_line + std::chrono::seconds(1));
  if (next != clock::time_point::max()) {
    try {
      wait_until(next);
    } catch (...) {
    }
  }
}

void AcceptLog::say_failures(clock::time_point now) {
  const std::size_t count = failures_.pending;
  const std::string since = failures_.take(now);
  server_logger().error("accepting a connection on " + where_ + " failed " + std::to_string(count) +
                        (count == 1 ? " time" : " times") + since + ", the last with \"" + last_error_ +
                        "\"; the connections wait in the listen queue, and accept is retried");
}

void AcceptLog::say_refusals(clock::time_point now) {
  const std::string bound = std::to_string(limits_.total);
  const std::string share = std::to_string(limits_.per_address);
  std::vector<std::string> parts;
  if (address_full_ != 0)
    parts.push_back(std::to_string(address_full_) + " answered 503 from an address holding its share of " + share +
                    " (max_connections_per_address), the last from " + last_refused_);
  if (made_room_.at_share != 0)
    parts.push_back(std::to_string(made_room_.at_share) +
                    " idle or lingering closed to make room at their address's share of " + share +
                    " (max_connections_per_address)");
  if (made_room_.at_bound != 0)
    parts.push_back(std::to_string(made_room_.at_bound) + " slow, idle or lingering closed to make room at the server's bound of " +
                    bound + " (max_connections)");
  if (made_room_.own_unused != 0)
    parts.push_back(std::to_string(made_room_.own_unused) + " answered 503 at the server's bound of " + bound +
                    " (max_connections) while only their address's own unused connections could make room");
  if (waited_ != 0)
    parts.push_back("the server's bound of " + bound + " (max_connections) reached " + std::to_string(waited_) +
                    (waited_ == 1 ? " time" : " times") +
                    " with none slow, idle or lingering to close, new connections waiting in the listen queue for a place");
  address_full_ = waited_ = 0;
  made_room_ = {};
  std::string text = "connections on " + where_ + " bounded" + refusals_.take(now) + ":";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? " " : "; ") + parts[i];
  server_logger().warning(text);
}

void AcceptLog::wait_until(clock::time_point when) {
  if (waiting_ && timer_.expiry() <= when) return;
  // Set earlier: the wait in progress ends aborted, and does nothing.
  timer_.expires_at(when);
  waiting_ = true;
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;  // set again, or closed
    waiting_ = false;
    say(clock::now(), false);
  });
}

}  // namespace tarn_agents::net::detail
