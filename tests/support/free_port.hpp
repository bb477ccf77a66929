#pragma once
// A loopback port for a server another process (or a later bind) takes:
// nothing listens there now, and it lies below the kernel's range of
// ephemeral ports, so no socket bound to port 0 meanwhile (another test's
// fake server, a client's connection) is given it before that server binds
// it. A port merely given back by a bind to port 0 was: a slow-starting
// server found another test's server on its port, and its tests spoke to
// that one. In a header alone: benchmarks that start a peer use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>

namespace tarn_agents::testing {
namespace free_port_detail {

// Binds `port` on loopback (0: any) without SO_REUSEADDR, so that a port
// with connections still in TIME_WAIT counts as taken; the port bound, or 0.
inline int bind_and_give_back(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof(address);
  int bound = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    bound = ntohs(address.sin_port);
  ::close(fd);
  return bound;
}

}  // namespace free_port_detail

// 0 when no port is free.
inline int free_port() {
  // Above the examples' fixed ports (7860 to 8999), below the ephemeral
  // range (32768 unless the machine sets it otherwise).
  constexpr int first = 20000;
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const int count = std::min(ephemeral_low, 32768) - first;
  if (count <= 0) return free_port_detail::bind_and_give_back(0);
  // Test programs run side by side: each starts at a place of its own.
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u +
                                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  for (int tried = 0; tried < count; ++tried) {
    const int port = first + static_cast<int>(next.fetch_add(1) % static_cast<unsigned>(count));
    if (free_port_detail::bind_and_give_back(port) == port) return port;
  }
  return free_port_detail::bind_and_give_back(0);
}

}  // namespace tarn_agents::testing
