#pragma once
// What the accept loop says in the log (logger "tarn_agents.net.server"):
// accepts that failed (out of descriptors, mostly), and what the connection
// bounds did (see Connections): new connections answered 503 at their
// address's share, connections closed to make room, and how often a new
// connection found the server at its bound with none to close (it waits for
// a place, those behind it in the listen queue). Each of the two at most once a
// second: the first at
// once, then a line with how many came since the line before. What comes
// within the second after a line is said once that second has passed (a
// timer on the listener's loop), so that nothing counted goes unsaid. On the
// listener's loop alone, as the accept loop.

#include "tarn_agents/platform/net/server/detail/connections.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace tarn_agents::net::detail {

class AcceptLog {
 public:
  using clock = boost::asio::steady_timer::clock_type;

  // `where` names the listener ("127.0.0.1:8000"); `limits` are the bounds
  // the refusals are made by.
  AcceptLog(boost::asio::io_context& loop, std::string where, ConnectionLimits limits);

  // An accept failed with `error`.
  void failed(const boost::system::error_code& error) noexcept;
  // A new connection from `peer` is answered 503: its address holds its share.
  void refused(const boost::asio::ip::address& peer) noexcept;
  // Connections were closed to make room.
  void closed_to_make_room(Connections::ClosedToMakeRoom closed) noexcept;
  // A new connection waits for a place at the server's bound, none to close.
  void waiting() noexcept;
  // The listener has closed: what is still counted is said now.
  void close() noexcept;

 private:
  // Counts one kind of event, for its lines.
  struct Count {
    std::size_t pending = 0;
    bool said = false;  // a line was written
    clock::time_point last_line;
    // Nothing pending, or its line may be written at `now`.
    bool due(clock::time_point now) const { return !said || now - last_line >= std::chrono::seconds(1); }
    // How long since the line before (" since the last report 1.2 s ago"),
    // nothing for the first; the line is written at `now`.
    std::string take(clock::time_point now);
  };

  // Counts one event of the bounds, and says what is due.
  void bounded() noexcept;
  // Writes the lines that are due (all that are pending with `all`), and
  // sets the timer for those that are not yet.
  void say(clock::time_point now, bool all) noexcept;
  void say_failures(clock::time_point now);
  void say_refusals(clock::time_point now);
  void wait_until(clock::time_point when);

  const std::string where_;
  const ConnectionLimits limits_;
  boost::asio::steady_timer timer_;
  bool waiting_ = false;
  bool closed_ = false;

  Count failures_;
  std::string last_error_;

  Count refusals_;  // every event of the bounds
  std::size_t address_full_ = 0;
  Connections::ClosedToMakeRoom made_room_;
  std::size_t waited_ = 0;
  std::string last_refused_;  // the address of the last refused for its address's share
};

}  // namespace tarn_agents::net::detail
