#pragma once
// Raw client connections on addresses of the loopback network (127.0.0.1,
// 127.0.0.2, ...), for tests that hold many connections to a server, send
// exactly what they choose and look at how each one ended: its bytes, the
// server's close, a reset.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarn_agents::testing::raw {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline sockaddr_in loopback(const char* address, int port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &at.sin_addr);
  return at;
}

// A connection from `source` to the server on 127.0.0.1, non-blocking once
// made; empty when it cannot be made within 5 s (a listen queue full).
inline Fd connect_from(const char* source, int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const timeval five_seconds{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &five_seconds, sizeof five_seconds);
  const sockaddr_in from = loopback(source, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return Fd();
  const sockaddr_in to = loopback("127.0.0.1", port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return Fd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

// Sends all of `data`, waiting for room at most 100 ms at a time; false when
// the connection is closed or reset.
inline bool send_all(const Fd& fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd.get(), POLLOUT, 0};
      ::poll(&writable, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// What a connection received, and how the reading ended.
struct Read {
  std::string data;
  bool ended = false;  // the server closed (or reset) the connection
  bool reset = false;  // it was reset (ECONNRESET): what was unread is lost
  bool timed_out = false;
};

// Reads what is there now into `read`; false once the connection ended.
inline bool read_available(const Fd& fd, Read& read) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      read.data.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    read.ended = true;
    read.reset = n < 0 && errno == ECONNRESET;
    return false;
  }
}

// What the connection sends until `done` says it is enough, the server
// closes it, or `limit` passes; `meanwhile` runs at least every 50 ms.
inline Read read_until(const Fd& fd, Clock::duration limit, const std::function<bool(const std::string&)>& done,
                       const std::function<void()>& meanwhile = {}) {
  Read read;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done && done(read.data)) return read;
    if (Clock::now() >= deadline) {
      read.timed_out = true;
      return read;
    }
    if (meanwhile) meanwhile();
    pollfd readable{fd.get(), POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    if (!read_available(fd, read)) return read;
  }
}

// Reads all the connections at once until each is `done`, ended by the
// server, or `limit` has passed (those then timed out); `meanwhile` runs
// at least every 50 ms.
inline std::vector<Read> read_all(const std::vector<Fd>& connections, Clock::duration limit,
                                  const std::function<bool(const std::string&)>& done,
                                  const std::function<void()>& meanwhile = {}) {
  std::vector<Read> reads(connections.size());
  std::vector<std::size_t> open(connections.size());
  for (std::size_t i = 0; i < open.size(); ++i) open[i] = i;
  const auto deadline = Clock::now() + limit;
  std::vector<pollfd> events;
  while (!open.empty()) {
    std::erase_if(open, [&](std::size_t i) { return done(reads[i].data); });
    if (open.empty()) break;
    if (Clock::now() >= deadline) {
      for (std::size_t i : open) reads[i].timed_out = true;
      break;
    }
    if (meanwhile) meanwhile();
    events.clear();
    for (std::size_t i : open) events.push_back({connections[i].get(), POLLIN, 0});
    if (::poll(events.data(), events.size(), 50) <= 0) continue;
    std::vector<std::size_t> still;
    for (std::size_t k = 0; k < open.size(); ++k) {
      const std::size_t i = open[k];
      if (events[k].revents == 0 || read_available(connections[i], reads[i])) still.push_back(i);
    }
    open = std::move(still);
  }
  return reads;
}

}  // namespace tarn_agents::testing::raw
