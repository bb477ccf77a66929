#pragma once
// A child process with its standard input, output and error on pipes that
// Asio watches. The child leads a process group of its own, so ending it ends
// what it started too (an "npx" and the server it runs). It is always
// reaped: `terminate` asks it to end and waits, the destructor kills and
// reaps what is still running, so no zombie is left behind.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::mcp {

struct ProcessOptions {
  std::string command;  // looked up on PATH when it holds no "/"
  std::vector<std::string> args;
  // Added to (or replacing in) the environment of this process.
  std::map<std::string, std::string> env;
  std::string cwd;  // empty: this process's working directory
};

class ChildProcess {
 public:
  // Starts the child; common::ConnectionError when it cannot be started
  // (no such program, not executable, no such working directory).
  ChildProcess(const aio::executor& executor, const ProcessOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  boost::asio::posix::stream_descriptor& stdin_pipe() noexcept { return in_; }
  boost::asio::posix::stream_descriptor& stdout_pipe() noexcept { return out_; }
  boost::asio::posix::stream_descriptor& stderr_pipe() noexcept { return err_; }

  pid_t pid() const noexcept { return pid_; }
  // The exit status once reaped ("exited with status 1", "killed by signal
  // 9"), else nothing; reaps the child when it has ended.
  std::optional<std::string> poll_exit();

  // Closes its standard input (a stdio server ends on that), waits up to
  // `grace` for it to end, then sends SIGTERM, waits `grace` again, then
  // SIGKILL. Reaped in every case.
  aio::awaitable<void> terminate(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  void kill_and_reap() noexcept;

  pid_t pid_ = -1;
  std::optional<std::string> exit_text_;
  boost::asio::posix::stream_descriptor in_;
  boost::asio::posix::stream_descriptor out_;
  boost::asio::posix::stream_descriptor err_;
};

}  // namespace tarn_agents::mcp
