#pragma once
// The start of one child process with vfork's semantics, as glibc's
// posix_spawn makes it: clone(CLONE_VM | CLONE_VFORK) onto a stack of the
// child's own. The child shares this process's memory until it has run its
// program, and the calling thread is suspended until then, so a start costs
// the same in a process of 12 MB as in one of 2 GB (a fork copies the page
// tables), and the start's failure comes back in memory both share (a
// report pipe would stay open in the child of another thread's fork()).
//
// Between the clone and the exec the child makes system calls only (no
// library call, no lock, no allocation, and nothing a sanitizer wraps), and
// writes nothing of this process's memory but the start's result. No signal
// handler runs in it: every signal is blocked around the clone, and the
// child resets every handler before it empties its mask.
//
// The child:
// - gets Linux's parent-death signal, SIGKILL: it is killed when the thread
//   that started it ends (spawner.hpp says which thread that is);
// - has the given pipe ends as its standard input, output and error, and no
//   other descriptor of this process;
// - starts in the given working directory, if any;
// - gets the open-files soft limit this process began with
//   (common::open_files_limit_for_children);
// - has an empty signal mask and every signal's default handling, but for
//   the signals this process was started with ignored (as nohup leaves
//   SIGHUP), which stay ignored, as in a program that this process's own
//   parent would start; SIGPIPE and SIGXFSZ get their default all the same,
//   as Python's subprocess restores them;
// - runs the first program found as execvp finds it, on this process's
//   PATH when the command holds no "/".

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarn_agents::mcp {
struct ProcessOptions;
}

namespace tarn_agents::mcp::detail {

// Everything the child needs, made before the start. It owns the child's
// ends of its pipes and closes them when destroyed.
class ChildStart {
 public:
  // `in`, `out` and `err` are the child's ends, above standard error.
  ChildStart(const ProcessOptions& options, int in, int out, int err);
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;

  // What the child reads: plain pointers into this object's own storage.
  struct Plan {
    const char* const* programs = nullptr;  // the paths to try, in order; null-terminated
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;  // null: this process's working directory
    int stdio[3] = {-1, -1, -1};
    bool limit_open_files = false;
    rlimit64 open_files{};
  };
  const Plan& plan() const noexcept { return plan_; }

 private:
  std::vector<std::string> programs_;
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::string cwd_;
  std::vector<const char*> program_list_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  Plan plan_;
};

// The paths execvp would try for `command`, in order: `command` itself when
// it holds a "/", else each folder of `search_path` (this process's PATH;
// "/bin:/usr/bin" when it has none) with `command` appended, an empty
// folder meaning the working directory.
std::vector<std::string> program_paths(const std::string& command, const char* search_path);

// A stack for the children one thread starts, one at a time. Large enough
// for what the child does (system calls, a small buffer), with a guard page
// below it.
class ChildStack {
 public:
  ChildStack() noexcept;
  ~ChildStack();
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;

  // The top of the stack (it grows down); null when it could not be mapped.
  void* top() const noexcept;

 private:
  void* base_ = nullptr;
};

struct StartResult {
  pid_t pid = -1;  // the child, running its program
  int error = 0;   // why it could not start (an errno), when pid is -1
};

// Starts the child on the calling thread, which is suspended until the child
// runs its program or has failed to (then it is reaped here).
StartResult start_child(const ChildStart& start, ChildStack& stack) noexcept;

}  // namespace tarn_agents::mcp::detail
