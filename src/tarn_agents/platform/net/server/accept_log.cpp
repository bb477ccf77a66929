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

void AcceptLog::connection(Connections::Verdict verdict, const boost::asio::ip::address& peer) noexcept {
  using Verdict = Connections::Verdict;
  switch (verdict) {
    case Verdict::taken:
      return;
    case Verdict::room_made:
      ++room_made_;
      break;
    case Verdict::address_full:
      ++address_full_;
      try {
        last_refused_ = peer.to_string();
      } catch (...) {
      }
      break;
    case Verdict::server_full:
      ++server_full_;
      break;
  }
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
  std::vector<std::string> parts;
  if (address_full_ != 0)
    parts.push_back(std::to_string(address_full_) + " refused from an address holding its share of " +
                    std::to_string(limits_.per_address) + " (max_connections_per_address), the last from " +
                    last_refused_);
  if (server_full_ != 0)
    parts.push_back(std::to_string(server_full_) + " refused at the server's bound of " +
                    std::to_string(limits_.total) + " (max_connections), no idle or lingering connection to close");
  if (room_made_ != 0)
    parts.push_back(std::to_string(room_made_) + " let in at the server's bound of " + std::to_string(limits_.total) +
                    " (max_connections) in the place of an idle or lingering one closed");
  address_full_ = server_full_ = room_made_ = 0;
  std::string text = "new connections on " + where_ + " bounded" + refusals_.take(now) + ":";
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
