#include "tarn_agents/platform/mcp/child_process.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace asio = boost::asio;

namespace tarn_agents::mcp {
namespace {

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves `fd` above standard input, output and error (of an application that
// closed one of them), so that placing the child's ends there in the child
// neither overwrites another end nor leaves one marked close-on-exec.
int above_stdio(int fd) noexcept {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// Closes the pipes on every path out of the constructor.
struct PipeSet {
  Pipe in, out, err;
  ~PipeSet() {
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) close_fd(*fd);
  }
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw common::ConnectionError(std::string("pipe failed: ") + std::strerror(errno));
  Pipe pipe{above_stdio(fds[0]), above_stdio(fds[1])};
  if (pipe.read < 0 || pipe.write < 0) {
    close_fd(pipe.read);
    close_fd(pipe.write);
    throw common::ConnectionError(std::string("pipe failed: ") + std::strerror(EMFILE));
  }
  return pipe;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// "NAME=value" texts: this process's environment with the overrides applied.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!overrides.contains(name)) out.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// One start, all of it made before the fork: between fork and exec the child
// may only make async-signal-safe calls.
struct Launch {
  const char* command = nullptr;  // looked up on this process's PATH when it holds no "/"
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // null: this process's working directory
  int in = -1, out = -1, err = -1;  // the child's ends of its pipes
  pid_t pid = -1;
  int error = 0;  // why it could not start (an errno)
  bool done = false;
};

// Writes errno to `report` and ends the child that failed to start.
[[noreturn]] void report_failure(int report) noexcept {
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// In the child, between fork and exec. A failure is written to `report`
// (close-on-exec: a successful exec closes it unwritten).
[[noreturn]] void become_child(const Launch& launch, int report, pid_t parent) noexcept {
  // Killed when the thread that forked it ends: the spawner, which ends
  // with the process. The process may have ended before the signal was
  // set: then this child was handed to another parent already.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_failure(report);
  if (::getppid() != parent) ::_exit(127);
  // No process group of its own (no setpgid): Ctrl-C at a terminal reaches
  // it with the application's group, and signal_child finds what it starts.
  if (::dup2(launch.in, STDIN_FILENO) < 0 || ::dup2(launch.out, STDOUT_FILENO) < 0 ||
      ::dup2(launch.err, STDERR_FILENO) < 0)
    report_failure(report);
  if (launch.cwd && ::chdir(launch.cwd) != 0) report_failure(report);
  // The default handling and an empty mask (the spawner blocks everything).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(launch.command, launch.argv, launch.envp);
  report_failure(report);
}

// Forks and execs one child; on the spawner's thread.
void start(Launch& launch) noexcept {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    launch.error = errno;
    return;
  }
  report[1] = above_stdio(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = report[1] < 0 ? -1 : ::fork();
  if (pid == 0) become_child(launch, report[1], parent);
  if (pid < 0) launch.error = report[1] < 0 ? EMFILE : errno;
  close_fd(report[1]);
  if (pid > 0) {
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == sizeof error) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      launch.error = error;
    } else {
      launch.pid = pid;
    }
  }
  close_fd(report[0]);
}

// Starts every child from one thread of its own, which lives as long as the
// process: the parent-death signal follows the thread that forked the child,
// not the process, and the threads that ask for a child (a loop's, a pool
// worker, a run_blocking's) may end long before the application does. The
// spawner is never joined or destroyed, so exit() (which destroys statics)
// leaves it running until the process itself ends; then the kernel kills
// every child at once. An atexit hook would cover exit() and a return from
// main only, and would have to bound its own wait; the signal covers every
// end, a crash or a kill included, and waits for nothing.
class Spawner {
 public:
  // This process's spawner, started on first use; std::system_error when
  // its thread cannot be made (tried again on the next start).
  static Spawner& get() {
    static std::mutex& guard = *new std::mutex;  // never destroyed, like the spawner
    static Spawner* spawner = nullptr;
    std::lock_guard lock(guard);
    // The child of a fork() has none of its parent's threads: it makes a
    // spawner of its own (the parent's, copied, is left unused).
    if (!spawner || spawner->owner_ != ::getpid()) spawner = new Spawner;
    if (!spawner->started_) {
      std::thread(&Spawner::serve, spawner).detach();
      spawner->started_ = true;
    }
    return *spawner;
  }

  // Starts the child that `launch` describes; returns when it runs (its
  // program has replaced the fork) or has failed to.
  void launch(Launch& launch) {
    std::unique_lock lock(mutex_);
    queue_.push_back(&launch);
    wake_.notify_one();
    done_.wait(lock, [&] { return launch.done; });
  }

 private:
  void serve() {
    // No signal meant for the application is handled here.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    ::pthread_setname_np(::pthread_self(), "tarn-mcp-spawn");
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Launch* next = queue_.front();
      queue_.pop_front();
      lock.unlock();
      start(*next);
      lock.lock();
      next->done = true;
      done_.notify_all();
    }
  }

  const pid_t owner_ = ::getpid();
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Launch*> queue_;
};

// The processes that run under `root` now, found through every process's
// parent in /proc (/proc/<pid>/task/<tid>/children is not in every kernel).
// Process ids are handed out in turn, so an id found here does not name
// another process a moment later.
std::vector<pid_t> descendants(pid_t root) {
  std::unordered_multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      char stat[512];
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t size = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (size <= 0) continue;
      stat[size] = '\0';
      // "pid (name) state ppid ...": the name may hold spaces and ")".
      const char* after_name = std::strrchr(stat, ')');
      int parent = 0;
      if (after_name && std::sscanf(after_name + 1, " %*c %d", &parent) == 1)
        children.emplace(parent, static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      next.push_back(it->second);
    }
  }
  return found;
}

// Signals the child, what runs under it, and its own process group when it
// made one (the child no longer leads a group of the library's making).
void signal_child(pid_t pid, int signal) noexcept {
  const bool leads_group = ::getpgid(pid) == pid;
  try {
    for (pid_t descendant : descendants(pid)) ::kill(descendant, signal);
  } catch (const std::bad_alloc&) {
  }
  ::kill(pid, signal);
  if (leads_group) ::kill(-pid, signal);
}

// Sets its flag when its loop is destroyed. Added after the loop's
// descriptor service (the pipes are made first), it is destroyed before it,
// while a descriptor may still unregister: a loop's services are shut down
// and then destroyed newest first, and what a loop's pending work holds
// (a session in a coroutine frame) goes in the shutdown, before either.
class LoopEndFlag : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LoopEndFlag(asio::execution_context& context) : service(context) {}
  ~LoopEndFlag() override { ended->store(true); }

  const std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

 private:
  void shutdown() override {}
};

}  // namespace

ChildProcess::ChildProcess(const aio::executor& executor, const ProcessOptions& options) {
  new (&pipes_) Pipes{asio::posix::stream_descriptor(executor), asio::posix::stream_descriptor(executor),
                      asio::posix::stream_descriptor(executor)};
  try {
    // After the pipes: their loop's descriptor service is made first.
    loop_ended_ = asio::use_service<LoopEndFlag>(asio::query(executor, asio::execution::context)).ended;
    if (options.command.empty()) throw common::ConnectionError("no command given to start the MCP server");
    PipeSet pipes;
    pipes.in = make_pipe();
    pipes.out = make_pipe();
    pipes.err = make_pipe();

    std::vector<std::string> argv_text{options.command};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(options.env);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Launch launch{.command = options.command.c_str(),
                  .argv = argv.data(),
                  .envp = envp.data(),
                  .cwd = options.cwd.empty() ? nullptr : options.cwd.c_str(),
                  .in = pipes.in.read,
                  .out = pipes.out.write,
                  .err = pipes.err.write};
    try {
      Spawner::get().launch(launch);
    } catch (const std::system_error& e) {
      throw common::ConnectionError("Failed to start MCP server '" + options.command +
                                    "': no thread to start it from: " + e.what());
    }
    if (launch.pid < 0)
      throw common::ConnectionError("Failed to start MCP server '" + options.command +
                                    "': " + std::strerror(launch.error));
    pid_ = launch.pid;
    for (int fd : {pipes.in.write, pipes.out.read, pipes.err.read}) set_nonblocking(fd);
    fds_[0] = pipes.in.write;
    fds_[1] = pipes.out.read;
    fds_[2] = pipes.err.read;
    pipes_.in.assign(std::exchange(pipes.in.write, -1));
    pipes_.out.assign(std::exchange(pipes.out.read, -1));
    pipes_.err.assign(std::exchange(pipes.err.read, -1));
  } catch (...) {
    kill_and_reap();
    pipes_.~Pipes();
    throw;
  }
}

ChildProcess::~ChildProcess() {
  kill_and_reap();
  if (!loop_ended()) {
    pipes_.~Pipes();
    return;
  }
  // Its loop's descriptor service is gone: the descriptors are closed here,
  // and neither asked (each asks the service) nor destroyed (which would
  // unregister them there). They own no memory of their own.
  for (int& fd : fds_) close_fd(fd);
}

std::optional<std::string> ChildProcess::poll_exit() {
  if (pid_ > 0) {
    const bool leads_group = ::getpgid(pid_) == pid_;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      exit_text_ = done == pid_ ? status_text(status) : "ended";
      // What it started in a group of its own goes with it.
      if (leads_group) ::kill(-pid_, SIGKILL);
      pid_ = -1;
    }
  }
  return exit_text_;
}

aio::awaitable<void> ChildProcess::terminate(std::chrono::milliseconds grace) {
  boost::system::error_code ignored;
  pipes_.in.close(ignored);
  fds_[0] = -1;
  const auto step = std::chrono::milliseconds(10);
  for (int signal : {0, SIGTERM}) {
    if (pid_ <= 0) break;
    if (signal != 0) signal_child(pid_, signal);
    for (auto waited = std::chrono::milliseconds(0); waited < grace && !poll_exit(); waited += step)
      co_await aio::sleep(step);
  }
  kill_and_reap();
}

void ChildProcess::kill_and_reap() noexcept {
  if (pid_ <= 0) return;
  signal_child(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_text_ = status_text(status);
  pid_ = -1;
}

}  // namespace tarn_agents::mcp
