#pragma once
// A library loop's open plain-HTTP connections that no request uses now,
// kept for the loop's next requests to the same host and port, as curl
// keeps its own: the most recently used first, none idle for longer than
// curl keeps one (118 s) or than its server said it keeps it (a second
// less, so that a request is not sent as the server closes the
// connection), none that anything arrived on while idle, and at most four
// times as many as the loop has
// direct transfers running (and at least MIN_KEPT), as curl bounds its
// connection cache by the transfers in its multi. Closed when the loop's
// io_context shuts down. One thread (the loop's) uses it.

#include "tarn_agents/platform/net/client/detail/plain_connection.hpp"
#include "tarn_agents/platform/net/client/detail/request_head.hpp"
#include "tarn_agents/platform/net/client/detail/stall_watch.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn_agents::net::detail {

class PlainConnections : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  static constexpr std::size_t MIN_KEPT = 16;
  static constexpr std::chrono::seconds MAX_IDLE{118};

  explicit PlainConnections(boost::asio::execution_context& context);

  // A kept connection to `origin`, or nothing.
  std::unique_ptr<PlainConnection> take(const std::string& origin);
  // Keeps `connection`, whose last answer was read whole, for later
  // requests within `idle_limit` (as its server announced it; nothing: none
  // announced).
  void give_back(const std::string& origin, std::unique_ptr<PlainConnection> connection,
                 std::optional<std::chrono::seconds> idle_limit);

  // The limit on the loop's waits on its connections.
  StallWatch& stalls() noexcept { return stalls_; }

  // The direct transfers of the loop in flight.
  void transfer_started() noexcept { ++running_; }
  void transfer_ended() noexcept { --running_; }

  // The parsed target for `url` (kept for the addresses used most), or
  // nothing when curl must send to it.
  std::shared_ptr<const PlainTarget> target(const std::string& url);

 private:
  void shutdown() override;

  struct Idle {
    std::unique_ptr<PlainConnection> connection;
    std::chrono::steady_clock::time_point usable_until;
  };
  static constexpr std::size_t TARGETS_KEPT = 64;
  static constexpr std::size_t ORIGINS_KEPT = 64;

  // Per origin, the most recent last. A list that empties is kept (with its
  // storage) for the origin's next connection while few origins are known.
  StallWatch stalls_;  // before the connections: they leave it when closed
  std::unordered_map<std::string, std::vector<Idle>> idle_;
  std::size_t idle_count_ = 0;
  long running_ = 0;
  bool closed_ = false;
  // Addresses parsed earlier; a null target: one curl sends to.
  std::unordered_map<std::string, std::shared_ptr<const PlainTarget>> targets_;
};

}  // namespace tarn_agents::net::detail
