#pragma once
// An open plain-HTTP connection of a loop: its socket, and while a transfer
// waits on it, the deadline that wait must end by (kept by the loop's
// StallWatch, which stalls the connection when the deadline passes: its
// pending operations are cancelled and the transfer reports the time-out).

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace tarn_agents::net::detail {

class StallWatch;

class PlainConnection {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Clock = std::chrono::steady_clock;

  explicit PlainConnection(Socket socket) : socket_(std::move(socket)) {}
  ~PlainConnection();
  PlainConnection(const PlainConnection&) = delete;
  PlainConnection& operator=(const PlainConnection&) = delete;

  Socket& socket() noexcept { return socket_; }
  // A watched wait outlasted its deadline: the connection is spent.
  bool stalled() const noexcept { return stalled_; }

 private:
  friend class StallWatch;

  Socket socket_;
  bool stalled_ = false;
  // While watched: the watch, the wait's time-out and deadline, and the
  // neighbours in its list.
  StallWatch* watch_ = nullptr;
  std::chrono::milliseconds timeout_{};
  Clock::time_point deadline_;
  PlainConnection* earlier_ = nullptr;
  PlainConnection* later_ = nullptr;
};

}  // namespace tarn_agents::net::detail
