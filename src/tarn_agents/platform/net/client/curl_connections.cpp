/*
 * Records the sockets curl makes and tells, just before a request goes out, whether the connection
 * it goes on is new, fit to be used again or unfit. Curl's socket callbacks add and erase the
 * records, while take() looks one up by its pair of addresses. The Held it fills in leads
 * went_idle() and unfit() back to that record, and what they mark there decides the answer of the
 * next take(). The records are read and changed under the mutex.
 */
#include "tarn_agents/platform/net/client/detail/curl_connections.hpp"

#include "tarn_agents/platform/net/client/detail/reuse_rules.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarn_agents::net::detail {

namespace {

// An address as curl writes it (its IP in text) and as a socket has it.
struct PrerequestAddress {
  // Text that parses as neither kind leaves AF_UNSPEC, which no connected IP socket reports, so
  // is() then matches none.
  PrerequestAddress(const char* ip, int port) : port(port) {
    if (::inet_pton(AF_INET, ip, &v4) == 1) {
      family = AF_INET;
    } else if (::inet_pton(AF_INET6, ip, &v6) == 1) {
      family = AF_INET6;
    }
  }
  bool is(const sockaddr_storage& address) const {
    if (address.ss_family != family) return false;
    if (family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(address);
      return ntohs(in.sin_port) == port && in.sin_addr.s_addr == v4.s_addr;
    }
    const auto& in = reinterpret_cast<const sockaddr_in6&>(address);
    return ntohs(in.sin6_port) == port && std::memcmp(&in.sin6_addr, &v6, sizeof v6) == 0;
  }

  int family = AF_UNSPEC;
  int port;
  in_addr v4{};
  in6_addr v6{};
};

}  // namespace

void CurlConnections::watch_sockets_of(CURL* easy) noexcept {
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlConnections::on_socket_made);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlConnections::on_close);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

int CurlConnections::on_socket_made(void* self_ptr, curl_socket_t socket, curlsocktype) {
  auto* self = static_cast<CurlConnections*>(self_ptr);
  const std::lock_guard lock(self->mutex_);
  auto& connections = self->connections_;
  // A number curl closed without us (it never does) is a new connection now.
  std::erase_if(connections, [&](const Connection& c) { return c.socket == socket; });
  connections.push_back({socket, self->next_serial_++});
  return CURL_SOCKOPT_OK;
}

int CurlConnections::on_close(void* self_ptr, curl_socket_t socket) {
  auto* self = static_cast<CurlConnections*>(self_ptr);
  // Runs before the close, while the number still means this socket, and outside the mutex, so the
  // callback may take its time or call back in here.
  if (self->closing_) self->closing_(socket);
  {
    const std::lock_guard lock(self->mutex_);
    std::erase_if(self->connections_, [&](const Connection& c) { return c.socket == socket; });
  }
  // With this callback set curl leaves the closing to it. The record goes first: once closed, the
  // number may be given to a new socket.
  return ::close(socket);
}

CurlConnections::Found CurlConnections::take(const char* local_ip, int local_port, const char* remote_ip,
                                             int remote_port, Held& held) {
  held = {};
  const PrerequestAddress local(local_ip, local_port), remote(remote_ip, remote_port);
  const std::lock_guard lock(mutex_);
  for (auto& c : connections_) {
    if (!c.located) {
      // Once connected, as every connection a request is sent on is.
      socklen_t local_size = sizeof c.local, remote_size = sizeof c.remote;
      // Read once and kept. A socket that has no peer yet is passed over and tried again at the
      // next take().
      if (::getsockname(c.socket, reinterpret_cast<sockaddr*>(&c.local), &local_size) != 0 ||
          ::getpeername(c.socket, reinterpret_cast<sockaddr*>(&c.remote), &remote_size) != 0)
        continue;
      c.located = true;
    }
    if (!local.is(c.local) || !remote.is(c.remote)) continue;
    held = {c.socket, c.serial};
    // Counts from zero: the first take() reads 0 and is fresh, the second reads 1 and goes through
    // the checks below.
    if (c.requests++ == 0) return Found::fresh;
    // Idle from second 10 with 5 seconds allowed, it is expired from second 15 on.
    const bool expired = c.usable_until && Clock::now() >= *c.usable_until;
    c.usable_until.reset();
    return c.spoiled || expired || !nothing_waits_on(c.socket) ? Found::unfit : Found::kept;
  }
  return Found::unknown;
}

void CurlConnections::went_idle(const Held& held, std::optional<std::chrono::milliseconds> idle_allowed) noexcept {
  const std::lock_guard lock(mutex_);
  if (Connection* c = find(held.socket, held.serial)) {
    c->usable_until.reset();
    if (idle_allowed) c->usable_until = Clock::now() + *idle_allowed;
  }
}

void CurlConnections::unfit(const Held& held) noexcept {
  const std::lock_guard lock(mutex_);
  if (Connection* c = find(held.socket, held.serial)) c->spoiled = true;
}

// The serial tells apart two connections that had the same socket number one after the other, so a
// Held of a closed one finds nothing.
CurlConnections::Connection* CurlConnections::find(curl_socket_t socket, std::uint64_t serial) noexcept {
  auto found = std::find_if(connections_.begin(), connections_.end(),
                            [&](const Connection& c) { return c.socket == socket && c.serial == serial; });
  return found == connections_.end() ? nullptr : &*found;
}

}  // namespace tarn_agents::net::detail
