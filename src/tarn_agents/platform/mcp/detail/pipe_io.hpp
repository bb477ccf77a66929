#pragma once
// Reads and writes on non-blocking pipes watched by Asio. Writing to a pipe
// whose reader has gone fails with EPIPE instead of raising SIGPIPE in this
// process.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_agents::mcp {

// Writes all of `data`; common::ConnectionError when the reader has gone.
// `data` is taken by value: the coroutine may outlive the caller's buffer.
aio::awaitable<void> write_all(boost::asio::posix::stream_descriptor& pipe, std::string data);

// What can be read now without waiting (at most `limit` bytes); empty at the
// end of the stream or when nothing is ready. `eof` is set at the end.
std::string read_available(boost::asio::posix::stream_descriptor& pipe, std::size_t limit, bool& eof);

}  // namespace tarn_agents::mcp
