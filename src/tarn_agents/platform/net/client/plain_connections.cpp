#include "tarn_agents/platform/net/client/detail/plain_connections.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;

namespace {

// An idle connection is usable while nothing has arrived on it: neither the
// server's close nor anything unasked for (as curl checks before reuse).
bool still_open(PlainConnection::Socket& socket) {
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

PlainConnections::PlainConnections(asio::execution_context& context)
    : service(context), stalls_(static_cast<asio::io_context&>(context)) {
  // The sockets' own service is made first (the timers' is, by stalls_), so
  // that they outlive this one.
  PlainConnection::Socket made_first(static_cast<asio::io_context&>(context));
}

std::unique_ptr<PlainConnection> PlainConnections::take(const std::string& origin) {
  auto found = idle_.find(origin);
  if (found == idle_.end()) return nullptr;
  auto& kept = found->second;
  const auto now = std::chrono::steady_clock::now();
  std::unique_ptr<PlainConnection> connection;
  while (!kept.empty() && !connection) {
    Idle idle = std::move(kept.back());
    kept.pop_back();
    --idle_count_;
    if (now < idle.usable_until && still_open(idle.connection->socket())) connection = std::move(idle.connection);
  }
  if (kept.empty() && idle_.size() > ORIGINS_KEPT) idle_.erase(found);
  return connection;
}

void PlainConnections::give_back(const std::string& origin, std::unique_ptr<PlainConnection> connection,
                                 std::optional<std::chrono::seconds> idle_limit) {
  const std::size_t limit = std::max<std::size_t>(MIN_KEPT, 4 * static_cast<std::size_t>(std::max(running_, 0L)));
  if (closed_ || idle_count_ >= limit) return;  // closed as it goes
  const std::chrono::seconds kept_for = idle_limit ? std::min(*idle_limit, MAX_IDLE) : MAX_IDLE;
  if (kept_for.count() <= 0) return;
  idle_[origin].push_back({std::move(connection), std::chrono::steady_clock::now() + kept_for});
  ++idle_count_;
}

std::shared_ptr<const PlainTarget> PlainConnections::target(const std::string& url) {
  if (auto found = targets_.find(url); found != targets_.end()) return found->second;
  std::shared_ptr<const PlainTarget> parsed;
  if (auto target = plain_target(url)) parsed = std::make_shared<const PlainTarget>(std::move(*target));
  if (targets_.size() >= TARGETS_KEPT) targets_.clear();
  targets_.emplace(url, parsed);
  return parsed;
}

void PlainConnections::shutdown() {
  closed_ = true;
  stalls_.shutdown();
  idle_.clear();
  idle_count_ = 0;
}

}  // namespace tarn_agents::net::detail
