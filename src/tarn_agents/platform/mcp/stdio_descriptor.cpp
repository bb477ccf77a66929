#include "tarn_agents/platform/mcp/detail/stdio_descriptor.hpp"

#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/detail/pipe_io.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace asio = boost::asio;

namespace tarn_agents::mcp {
namespace {

// Whether epoll can watch `fd`: it refuses a regular file or /dev/null with
// EPERM, and Asio then fails every wait on it with "Operation not supported".
bool epoll_can_watch(int fd) {
  const int probe = ::epoll_create1(EPOLL_CLOEXEC);
  if (probe < 0) return true;  // let Asio's own registration report the trouble
  epoll_event event{};
  event.events = EPOLLIN;
  const bool refused = ::epoll_ctl(probe, EPOLL_CTL_ADD, fd, &event) < 0 && errno == EPERM;
  ::close(probe);
  return !refused;
}

std::optional<std::string> blocking_read(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  while (true) {
    const ssize_t got = ::read(fd, out.data(), limit);
    if (got > 0) {
      out.resize(static_cast<std::size_t>(got));
      return out;
    }
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

void blocking_write(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    throw common::ConnectionError(std::string("writing the output failed: ") +
                                  (written < 0 ? std::strerror(errno) : "nothing was written"));
  }
}

}  // namespace

StdioDescriptor::StdioDescriptor(const asio::any_io_executor& executor, int fd)
    : descriptor_(executor, ::fcntl(fd, F_DUPFD_CLOEXEC, 0)), watched_(epoll_can_watch(descriptor_.native_handle())) {
  if (watched_) {
    const int handle = descriptor_.native_handle();
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) flags_before_ = flags;
    ::fcntl(handle, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
  }
}

StdioDescriptor::~StdioDescriptor() {
  if (flags_before_ >= 0 && descriptor_.is_open()) ::fcntl(descriptor_.native_handle(), F_SETFL, flags_before_);
}

aio::awaitable<std::optional<std::string>> StdioDescriptor::read_some(std::size_t limit) {
  if (!watched_) {
    // The read has ended before this coroutine resumes (offload waits for
    // it even when cancelled), so the descriptor outlives it.
    // The lambdas are named: g++ 12 destroys a temporary with captures twice
    // when it is an argument inside a co_await expression.
    auto read = [fd = descriptor_.native_handle(), limit] { return blocking_read(fd, limit); };
    co_return co_await aio::offload(std::move(read));
  }
  while (true) {
    co_await descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, aio::use_awaitable);
    bool eof = false;
    std::string bytes = read_available(descriptor_, limit, eof);
    if (eof) co_return std::nullopt;
    if (!bytes.empty()) co_return bytes;
  }
}

aio::awaitable<void> StdioDescriptor::write_all(std::string data) {
  if (!watched_) {
    auto write = [fd = descriptor_.native_handle(), data = std::move(data)] { blocking_write(fd, data); };
    co_await aio::offload(std::move(write));
    co_return;
  }
  co_await mcp::write_all(descriptor_, std::move(data));
}

}  // namespace tarn_agents::mcp
