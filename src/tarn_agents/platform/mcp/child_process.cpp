#include "tarn_agents/platform/mcp/child_process.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char** environ;

namespace tarn_agents::mcp {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw common::ConnectionError(std::string("pipe failed: ") + std::strerror(errno));
  return {fds[0], fds[1]};
}

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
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

// Closes the pipes and the spawn records on every path out of the constructor.
struct SpawnResources {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) close_fd(*fd);
  }
};

}  // namespace

ChildProcess::ChildProcess(const aio::executor& executor, const ProcessOptions& options)
    : in_(executor), out_(executor), err_(executor) {
  if (options.command.empty()) throw common::ConnectionError("no command given to start the MCP server");
  SpawnResources spawn;
  spawn.in = make_pipe();
  spawn.out = make_pipe();
  spawn.err = make_pipe();
  posix_spawn_file_actions_adddup2(&spawn.actions, spawn.in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, spawn.out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, spawn.err.write, STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, options.cwd.c_str());
  // A group of its own, and the default signal handling and mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  posix_spawnattr_setsigmask(&spawn.attributes, &empty);
  posix_spawnattr_setpgroup(&spawn.attributes, 0);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{options.command};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options.env);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int rc = ::posix_spawnp(&pid_, options.command.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                                envp.data());
  if (rc != 0) {
    pid_ = -1;
    throw common::ConnectionError("Failed to start MCP server '" + options.command + "': " + std::strerror(rc));
  }
  close_fd(spawn.in.read);
  close_fd(spawn.out.write);
  close_fd(spawn.err.write);
  for (int fd : {spawn.in.write, spawn.out.read, spawn.err.read}) set_nonblocking(fd);
  in_.assign(std::exchange(spawn.in.write, -1));
  out_.assign(std::exchange(spawn.out.read, -1));
  err_.assign(std::exchange(spawn.err.read, -1));
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

std::optional<std::string> ChildProcess::poll_exit() {
  if (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      exit_text_ = done == pid_ ? status_text(status) : "ended";
      // What it started in its group goes with it.
      ::kill(-pid_, SIGKILL);
      pid_ = -1;
    }
  }
  return exit_text_;
}

aio::awaitable<void> ChildProcess::terminate(std::chrono::milliseconds grace) {
  boost::system::error_code ignored;
  in_.close(ignored);
  const auto step = std::chrono::milliseconds(10);
  for (int signal : {0, SIGTERM}) {
    if (pid_ <= 0) break;
    if (signal != 0) ::kill(-pid_, signal);
    for (auto waited = std::chrono::milliseconds(0); waited < grace && !poll_exit(); waited += step)
      co_await aio::sleep(step);
  }
  kill_and_reap();
}

void ChildProcess::kill_and_reap() noexcept {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_text_ = status_text(status);
  pid_ = -1;
}

}  // namespace tarn_agents::mcp
