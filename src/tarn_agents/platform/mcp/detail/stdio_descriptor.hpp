#pragma once
// A duplicate of standard input or output (or another descriptor given in
// their place) for a coroutine on a loop thread. A pipe, socket or terminal is
// watched by Asio and read or written as it becomes ready. A descriptor epoll
// cannot watch (a regular file, /dev/null) is read and written with ordinary
// blocking calls on the blocking pool, so a loop thread never waits on a disk.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tarn_agents::mcp {

class StdioDescriptor {
 public:
  // Duplicates `fd`: closing this leaves the process's own descriptor open.
  StdioDescriptor(const boost::asio::any_io_executor& executor, int fd);
  // Gives the descriptor back in blocking mode if it was so: the mode belongs
  // to what the process's own descriptor shares, and a program that writes
  // to standard output after serving would otherwise meet EAGAIN.
  ~StdioDescriptor();
  StdioDescriptor(const StdioDescriptor&) = delete;
  StdioDescriptor& operator=(const StdioDescriptor&) = delete;

  // The next bytes (at most `limit`); nullopt at the end of the input or
  // when reading fails.
  aio::awaitable<std::optional<std::string>> read_some(std::size_t limit);
  // Writes all of `data`; common::ConnectionError when the reader has gone.
  aio::awaitable<void> write_all(std::string data);

 private:
  boost::asio::posix::stream_descriptor descriptor_;
  bool watched_;
  int flags_before_ = -1;  // the status flags found, when this made it non-blocking
};

}  // namespace tarn_agents::mcp
