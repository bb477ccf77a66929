#pragma once
// A server started as a child process: it prints "LISTENING <port>" once it
// accepts connections; stopped (SIGTERM, then waited for) when dropped.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class ChildServer {
 public:
  explicit ChildServer(std::vector<std::string> argv);
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  int port() const noexcept { return port_; }
  pid_t pid() const noexcept { return pid_; }
  // The child's resident memory in kB (VmRSS).
  long rss_kb() const;
  // The CPU time (user + system) the child used so far, in seconds.
  double cpu_seconds() const;
  // Stops the child (SIGTERM) and returns what it printed after its
  // "LISTENING" line, once it exited.
  std::string stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

}  // namespace bench
