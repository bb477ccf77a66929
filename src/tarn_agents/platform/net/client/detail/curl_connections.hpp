#pragma once
// The connections curl opens in one multi, known by their sockets (curl
// tells us of each socket it makes and closes it through us), so that a
// request about to be sent can see which connection it goes out on (curl's
// prerequest hook names only the addresses) and whether that connection is
// fit to carry it. A connection that carried an earlier request is fit only
// while nothing waits on it, neither bytes nobody asked for nor the
// server's end, and while its server still keeps it (see reuse_rules.hpp).
//
// On a TLS connection the check sees records, not what they carry: any
// record waiting (a stale answer, the server's close_notify, but also a
// session ticket or key update sent late) unfits it, which at worst costs a
// new connection. Transfers on several threads may share one registry (as
// they share curl's connections), so it locks.

#include <curl/curl.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tarn_agents::net::detail {

class CurlConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // What a request found when it came to be sent.
  enum class Found {
    fresh,     // a connection opened for it: nothing was sent on it before
    kept,      // a kept one, fit to carry it
    unfit,     // a kept one with something waiting, or idle too long
    unknown,   // none curl told us of: nothing can be said of it
  };
  // A connection as a request holds it; names nothing once curl closed it.
  struct Held {
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::uint64_t serial = 0;
  };

  CurlConnections() = default;
  CurlConnections(const CurlConnections&) = delete;
  CurlConnections& operator=(const CurlConnections&) = delete;

  // Has curl tell this registry of the sockets `easy` opens and closes.
  void watch_sockets_of(CURL* easy) noexcept;
  // `closing` hears of each socket just before curl closes it (a socket
  // callback's removal may not come first, or not for the transfer
  // watching it). Set once, before any transfer runs.
  void on_closing(std::function<void(curl_socket_t)> closing) { closing_ = std::move(closing); }

  // The connection between these addresses (curl's prerequest arguments),
  // now carrying a request: whether it is fit to, and which it is.
  Found take(const char* local_ip, int local_port, const char* remote_ip, int remote_port, Held& held);
  // The answer on `held` was read whole and the connection is kept: it may
  // wait for the next request for `idle_allowed` (no limit of its own when
  // none).
  void went_idle(const Held& held, std::optional<std::chrono::milliseconds> idle_allowed) noexcept;
  // `held` carries no other request: one found on it goes on a fresh
  // connection. Called before curl may hand the connection to another
  // transfer, that is, before the transfer on it ends.
  void unfit(const Held& held) noexcept;

 private:
  struct Connection {
    curl_socket_t socket;
    std::uint64_t serial;
    bool located = false;  // the addresses below were read
    sockaddr_storage local{}, remote{};
    int requests = 0;
    std::optional<Clock::time_point> usable_until;
    bool spoiled = false;  // carries no other request, whatever its socket shows
  };

  static int on_socket_made(void* self, curl_socket_t socket, curlsocktype purpose);
  static int on_close(void* self, curl_socket_t socket);
  Connection* find(curl_socket_t socket, std::uint64_t serial) noexcept;

  std::function<void(curl_socket_t)> closing_;
  std::mutex mutex_;  // guards what follows
  std::vector<Connection> connections_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace tarn_agents::net::detail
