#include "tarn_agents/platform/mcp/child_process.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/detail/spawner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unordered_map>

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

// How long a start may take before its caller gives up: an exec on a
// file system that does not answer would otherwise hold it for good.
constexpr std::chrono::seconds START_BOUND{30};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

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
    child_ = std::make_unique<detail::SpawnedChild>();
    // After the pipes: their loop's descriptor service is made first.
    loop_ended_ = asio::use_service<LoopEndFlag>(asio::query(executor, asio::execution::context)).ended;
    if (options.command.empty()) throw common::ConnectionError("no command given to start the MCP server");
    PipeSet pipes;
    pipes.in = make_pipe();
    pipes.out = make_pipe();
    pipes.err = make_pipe();
    auto start = std::make_unique<detail::ChildStart>(options, pipes.in.read, pipes.out.write, pipes.err.write);
    // The child's ends are the start's now, closed when the spawner is done with it.
    pipes.in.read = pipes.out.write = pipes.err.write = -1;
    const std::string failed = "Failed to start MCP server '" + options.command + "': ";
    detail::Launched launched;
    try {
      launched = detail::launch(std::move(start), START_BOUND);
    } catch (const std::system_error& e) {
      throw common::ConnectionError(failed + "no thread to start it from: " + e.what());
    }
    if (!launched.in_time)
      throw common::ConnectionError(failed + "not started within " + std::to_string(START_BOUND.count()) + " s");
    if (launched.child.pid() < 0) throw common::ConnectionError(failed + std::strerror(launched.error));
    *child_ = std::move(launched.child);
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

pid_t ChildProcess::pid() const noexcept { return child_ ? child_->pid() : -1; }

std::optional<std::string> ChildProcess::poll_exit() {
  const pid_t pid = this->pid();
  if (pid > 0 && !child_->started_here()) {
    // The child of a fork() holds this copy: the server is not its child.
    exit_text_ = "ended";
    child_->reaped();
  } else if (pid > 0) {
    const bool leads_group = ::getpgid(pid) == pid;
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
      exit_text_ = done == pid ? status_text(status) : "ended";
      // What it started in a group of its own goes with it.
      if (leads_group) ::kill(-pid, SIGKILL);
      child_->reaped();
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
    if (pid() <= 0 || !child_->started_here()) break;
    if (signal != 0) signal_child(pid(), signal);
    for (auto waited = std::chrono::milliseconds(0); waited < grace && !poll_exit(); waited += step)
      co_await aio::sleep(step);
  }
  kill_and_reap();
}

void ChildProcess::kill_and_reap() noexcept {
  const pid_t pid = this->pid();
  if (pid <= 0) return;
  if (!child_->started_here()) {
    child_->reaped();
    return;
  }
  signal_child(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  exit_text_ = status_text(status);
  child_->reaped();
}

}  // namespace tarn_agents::mcp
