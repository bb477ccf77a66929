#include "tarn_agents/platform/mcp/stdio_transport.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/mcp/detail/pipe_io.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include "tarn_agents/platform/common/py_json.hpp"

namespace asio = boost::asio;
namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t MAX_STDERR_LINE = 64 * 1024;

const logkit::Logger& stdio_logger() { return logkit::get_logger("mcp.client.stdio"); }

}  // namespace

StdioTransport::StdioTransport(ProcessOptions options, std::size_t max_message_bytes)
    : options_(std::move(options)), out_lines_(max_message_bytes), err_lines_(MAX_STDERR_LINE) {}

StdioTransport::~StdioTransport() = default;  // the child is killed and reaped

std::string StdioTransport::describe() const { return "MCP server '" + options_.command + "'"; }

aio::awaitable<void> StdioTransport::start() {
  process_ = std::make_unique<ChildProcess>(co_await aio::current_executor(), options_);
}

// A session is used on the loop it was started on; it may be destroyed
// after that loop is gone, but not used.
void StdioTransport::check_running() const {
  if (!process_) throw common::ConnectionError(describe() + " is not running");
  if (process_->loop_ended())
    throw common::ConnectionError(describe() + " was started on a loop that has ended");
}

aio::awaitable<void> StdioTransport::send(json::object message) {
  check_running();
  std::string line = common::json_text(message);
  line += '\n';
  bool refused = false;
  try {
    co_await write_all(process_->stdin_pipe(), std::move(line));
  } catch (const common::ConnectionError&) {
    refused = true;
  }
  if (!refused) co_return;
  co_await await_exit_briefly();
  drain_stderr();
  throw common::ConnectionError(describe() + " does not take input (" + ended_text() + ")");
}

// Gives the child a moment to end, so that an error can say how it ended.
aio::awaitable<void> StdioTransport::await_exit_briefly() {
  for (int i = 0; i < 20 && !process_->poll_exit(); ++i) co_await aio::sleep(std::chrono::milliseconds(10));
}

aio::awaitable<std::optional<json::value>> StdioTransport::receive() {
  check_running();
  while (true) {
    if (std::optional<std::string> line = out_lines_.pop()) {
      if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
      boost::system::error_code ec;
      json::value message = common::parse_json(*line, ec);
      if (ec) throw McpError(describe() + " wrote a line that is not JSON: '" + excerpt(*line) + "'");
      co_return message;
    }
    if (out_closed_) {
      co_await await_exit_briefly();
      drain_stderr();
      throw common::ConnectionError(describe() + " closed its output (" + ended_text() + ")");
    }
    co_await wait_for_output();
  }
}

// Waits until the child's output or error stream has something, and takes
// it. Nothing read is lost when the wait is cancelled.
aio::awaitable<void> StdioTransport::wait_for_output() {
  using namespace asio::experimental::awaitable_operators;
  auto& out = process_->stdout_pipe();
  auto& err = process_->stderr_pipe();
  if (err_closed_) {
    co_await out.async_wait(asio::posix::stream_descriptor::wait_read, aio::use_awaitable);
  } else {
    auto out_ready = out.async_wait(asio::posix::stream_descriptor::wait_read, aio::use_awaitable);
    auto err_ready = err.async_wait(asio::posix::stream_descriptor::wait_read, aio::use_awaitable);
    try {
      co_await (std::move(out_ready) || std::move(err_ready));
    } catch (const asio::multiple_exceptions& both) {
      // Both waits cancelled: the caller is cancelled, say so plainly.
      std::rethrow_exception(both.first_exception());
    }
  }
  drain_stderr();
  bool eof = false;
  std::string bytes = read_available(out, READ_CHUNK, eof);
  if (!out_lines_.feed(bytes)) throw message_too_large(describe(), out_lines_.max_line_bytes());
  if (eof) {
    std::string rest = out_lines_.take_rest();
    if (!rest.empty()) out_lines_.feed(rest + "\n");
    out_closed_ = true;
  }
}

void StdioTransport::drain_stderr() {
  if (err_closed_ || !process_) return;
  while (true) {
    bool eof = false;
    std::string bytes = read_available(process_->stderr_pipe(), READ_CHUNK, eof);
    if (!err_lines_.feed(bytes)) err_lines_.feed("[a line too long to log]\n");
    if (eof) {
      std::string rest = err_lines_.take_rest();
      if (!rest.empty()) err_lines_.feed(rest + "\n");
      err_closed_ = true;
    }
    while (std::optional<std::string> line = err_lines_.pop()) {
      stdio_logger().info(describe() + ": " + *line);
      error_output_.add(*line);
    }
    if (eof || bytes.empty()) return;
  }
}

// "exited with status 1; its error output: ..." for error texts.
std::string StdioTransport::ended_text() {
  std::optional<std::string> status = process_ ? process_->poll_exit() : std::nullopt;
  std::string text = status ? *status : "still running";
  if (!error_output_.empty()) text += "; its error output: " + error_output_.quote();
  return text;
}

aio::awaitable<void> StdioTransport::close() {
  if (!process_) co_return;
  if (process_->loop_ended()) {
    process_.reset();  // its pipes cannot be watched any more: killed and reaped
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await process_->terminate();
  } catch (...) {
    failure = std::current_exception();
  }
  drain_stderr();
  process_.reset();  // kills and reaps what a cancelled wait left
  aio::rethrow_if_cancelled(failure);
}

}  // namespace tarn_agents::mcp
