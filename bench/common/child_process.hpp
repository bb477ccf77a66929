#pragma once
// A server started as a child process: it prints "LISTENING <port>" once it
// accepts connections; stopped (SIGTERM, then waited for) when dropped.
// `ChildServer` is the parent's side, `ChildServing` the child's.

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace bench {

// How to start a program that is not one of ours: its environment besides
// ours, and the text its output shows its address after (the port follows
// it). What it prints afterwards is read and dropped, so that it never waits
// on a full pipe.
struct ForeignStart {
  std::vector<std::string> environment;  // "NAME=value"
  std::string address_mark;                // e.g. "http://127.0.0.1:"
};

class ChildServer {
 public:
  explicit ChildServer(std::vector<std::string> argv);
  ChildServer(std::vector<std::string> argv, const ForeignStart& start);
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
  void spawn(std::vector<std::string>& argv_text, const std::vector<std::string>& environment);

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::thread drain_;  // a foreign program's output after its address
};

// The child's side. Made first thing in the child, before any thread starts
// (threads inherit the mask): blocks SIGINT and SIGTERM, so that the child
// takes its stop signal in `announce_and_wait` and then stops its server.
class ChildServing {
 public:
  ChildServing();
  // Prints "LISTENING <port>" and waits for SIGTERM or SIGINT.
  void announce_and_wait(int port) const;

 private:
  sigset_t signals_;
};

// The resident memory (kB) and CPU time used (s) of the process whose /proc
// folder is `proc` ("/proc/<pid>").
long rss_kb_of(const std::string& proc);
double cpu_seconds_of(const std::string& proc);

// The path of the running program, to start a child of the same binary.
std::string self_path();

}  // namespace bench
