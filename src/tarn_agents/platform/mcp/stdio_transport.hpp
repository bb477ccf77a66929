#pragma once
// MCP over a child process: one JSON message per line on its standard input
// and output. Its standard error goes to the log ("mcp.client.stdio", INFO),
// and its first and last lines are quoted in the error when the server ends
// unexpectedly (a start that fails says why there). Closing (or destroying)
// the transport ends and reaps the child, and so does the end of this
// process, however it ends (see child_process.hpp).
//
// The transport is used on the loop it was started on. It may outlive that
// loop (a session kept past the run_blocking that started it): destroying or
// closing it then kills and reaps the child and touches nothing of the loop,
// and a message sent or awaited fails with common::ConnectionError.

#include "tarn_agents/platform/mcp/child_process.hpp"
#include "tarn_agents/platform/mcp/error_output.hpp"
#include "tarn_agents/platform/mcp/line_buffer.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/mcp/transport.hpp"

#include <memory>

namespace tarn_agents::mcp {

class StdioTransport : public ClientTransport {
 public:
  explicit StdioTransport(ProcessOptions options, std::size_t max_message_bytes = DEFAULT_MAX_MESSAGE_BYTES);
  ~StdioTransport() override;

  aio::awaitable<void> start() override;
  aio::awaitable<void> send(boost::json::object message) override;
  aio::awaitable<std::optional<boost::json::value>> receive() override;
  aio::awaitable<void> close() override;
  std::string describe() const override;

  // The child's process id while it runs (tests check that it is reaped).
  pid_t pid() const noexcept { return process_ ? process_->pid() : -1; }

 private:
  void check_running() const;
  aio::awaitable<void> wait_for_output();
  aio::awaitable<void> await_exit_briefly();
  void drain_stderr();
  std::string ended_text();

  ProcessOptions options_;
  std::unique_ptr<ChildProcess> process_;
  LineBuffer out_lines_;
  LineBuffer err_lines_;
  ErrorOutput error_output_;
  bool out_closed_ = false;
  bool err_closed_ = false;
};

}  // namespace tarn_agents::mcp
