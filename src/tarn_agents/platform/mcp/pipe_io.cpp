#include "tarn_agents/platform/mcp/detail/pipe_io.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn_agents::mcp {
namespace {

// One write() with SIGPIPE blocked on this thread; a SIGPIPE it raised is
// taken back before the mask is restored.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size, int& error) {
  sigset_t pipe_set, previous;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
  const ssize_t written = ::write(fd, data, size);
  error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

}  // namespace

aio::awaitable<void> write_all(boost::asio::posix::stream_descriptor& pipe, std::string data) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!pipe.is_open()) throw common::ConnectionError("the pipe is closed");
    int error = 0;
    const ssize_t written = write_without_sigpipe(pipe.native_handle(), data.data() + done, data.size() - done, error);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && error == EINTR) continue;
    if (written < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      co_await pipe.async_wait(boost::asio::posix::stream_descriptor::wait_write, aio::use_awaitable);
      continue;
    }
    throw common::ConnectionError(std::string("writing to the pipe failed: ") + std::strerror(error));
  }
}

std::string read_available(boost::asio::posix::stream_descriptor& pipe, std::size_t limit, bool& eof) {
  eof = false;
  std::string out(limit, '\0');
  while (true) {
    const ssize_t got = ::read(pipe.native_handle(), out.data(), limit);
    if (got > 0) {
      out.resize(static_cast<std::size_t>(got));
      return out;
    }
    if (got < 0 && errno == EINTR) continue;
    eof = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    return {};
  }
}

}  // namespace tarn_agents::mcp
