#include "tarn_agents/platform/mcp/serve_stdio.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/line_buffer.hpp"
#include "tarn_agents/platform/mcp/detail/pipe_io.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include "tarn_agents/platform/common/py_json.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

aio::awaitable<void> answer(asio::posix::stream_descriptor& out, std::optional<json::value> message) {
  if (!message) co_return;
  std::string line = common::json_text(*message);
  line += '\n';
  co_await write_all(out, std::move(line));
}

aio::awaitable<void> serve(const Server& server, int input, int output, std::size_t max_message_bytes) {
  auto executor = co_await aio::current_executor();
  // Duplicates, so that closing the descriptors here leaves the process's own.
  asio::posix::stream_descriptor in(executor, ::fcntl(input, F_DUPFD_CLOEXEC, 0));
  asio::posix::stream_descriptor out(executor, ::fcntl(output, F_DUPFD_CLOEXEC, 0));
  ::fcntl(in.native_handle(), F_SETFL, ::fcntl(in.native_handle(), F_GETFL) | O_NONBLOCK);
  ::fcntl(out.native_handle(), F_SETFL, ::fcntl(out.native_handle(), F_GETFL) | O_NONBLOCK);
  LineBuffer lines(max_message_bytes);
  bool eof = false;
  while (true) {
    while (std::optional<std::string> line = lines.pop()) {
      if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
      std::optional<json::value> reply = co_await server.handle_text(std::move(*line));
      co_await answer(out, std::move(reply));
    }
    if (eof) co_return;
    co_await in.async_wait(asio::posix::stream_descriptor::wait_read, aio::use_awaitable);
    std::string bytes = read_available(in, 64 * 1024, eof);
    if (!lines.feed(bytes)) {
      json::value too_large = make_error(nullptr, INVALID_REQUEST,
                                         "Request larger than " + std::to_string(max_message_bytes) + " bytes");
      co_await answer(out, std::move(too_large));
    }
    if (eof) {
      std::string rest = lines.take_rest();
      if (!rest.empty()) lines.feed(rest + "\n");
    }
  }
}

}  // namespace

void serve_stdio(const Server& server, int input, int output, std::size_t max_message_bytes) {
  aio::run_blocking([&] { return serve(server, input, output, max_message_bytes); });
}

}  // namespace tarn_agents::mcp
