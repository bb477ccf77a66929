#pragma once
// A child process with its standard input, output and error on pipes that
// Asio watches. It is always reaped: `terminate` asks it to end and waits,
// the destructor kills and reaps what is still running, so no zombie is left
// behind.
//
// It ends with this process, however this process ends: a return from main,
// exit(), a crash or a kill. It is started from a thread of the library's own
// that lives as long as its children (detail/spawner.hpp), with Linux's
// parent-death signal set to SIGKILL, so the kernel kills it when the process
// ends, with no hook to run and nothing to wait for. What the child started
// in turn is not killed then; the application's ends of the pipes close with
// it, so a server that an "npx" runs on the same pipes reads the end of its
// input.
//
// It inherits its pipes as standard input, output and error and no other
// descriptor of the application (no listening socket or connection of a
// server, which would outlive the server's stop), a fresh signal mask and
// handling, and the open-files limit the application began with
// (detail/child_start.hpp). The start costs the same in a large process as
// in a small one (no fork), and fails after 30 s at most.
//
// It stays in this process's process group, so Ctrl-C at a terminal reaches
// it as it reaches the application's other children. Ending it ends what it
// started too (an "npx" and the server it runs): what runs under it when it
// is signalled (found through /proc), and its own process group when it made
// one.
//
// A copy of it in the child of a fork() (a pre-fork server's worker) is not
// that child's to end: it neither signals the server nor waits for it.
//
// The destructor may run after the loop the pipes were made on is gone (a
// session kept past the run_blocking it was started in): it then touches
// nothing of that loop. Any other use needs the loop (see loop_ended()).

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::mcp {

namespace detail {
class SpawnedChild;
}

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

  boost::asio::posix::stream_descriptor& stdin_pipe() noexcept { return pipes_.in; }
  boost::asio::posix::stream_descriptor& stdout_pipe() noexcept { return pipes_.out; }
  boost::asio::posix::stream_descriptor& stderr_pipe() noexcept { return pipes_.err; }

  pid_t pid() const noexcept;
  // The exit status once reaped ("exited with status 1", "killed by signal
  // 9"), else nothing; reaps the child when it has ended.
  std::optional<std::string> poll_exit();

  // The loop the pipes were made on is gone: neither the pipes nor
  // `terminate` may be used; only the destructor, which kills and reaps.
  bool loop_ended() const noexcept { return loop_ended_->load(); }

  // Closes its standard input (a stdio server ends on that), waits up to
  // `grace` for it to end, then sends SIGTERM, waits `grace` again, then
  // SIGKILL. Reaped in every case.
  aio::awaitable<void> terminate(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  struct Pipes {
    boost::asio::posix::stream_descriptor in;
    boost::asio::posix::stream_descriptor out;
    boost::asio::posix::stream_descriptor err;
  };

  void kill_and_reap() noexcept;

  // The child and its spawner (detail/spawner.hpp); made first thing.
  std::unique_ptr<detail::SpawnedChild> child_;
  std::optional<std::string> exit_text_;
  // Set when the pipes' loop is destroyed (a service of that loop sets it).
  std::shared_ptr<std::atomic<bool>> loop_ended_;
  // Destroyed by hand: a descriptor's destructor unregisters it from its
  // loop, which it must not do once the loop is gone.
  union {
    Pipes pipes_;
  };
  // The pipes' descriptors (in, out, err), closed by hand then; -1 once
  // closed.
  int fds_[3] = {-1, -1, -1};
};

}  // namespace tarn_agents::mcp
