#include "tarn_agents/platform/mcp/detail/child_start.hpp"

#include "tarn_agents/platform/common/open_files_limit.hpp"
#include "tarn_agents/platform/mcp/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#ifndef SYS_close_range
#define SYS_close_range 436  // the same number on every architecture
#endif

extern char** environ;

// glibc's own name for clone(). ThreadSanitizer wraps clone() and takes the
// child for a fork's: it resets its own state in the child, which here is
// this process's memory. glibc's posix_spawn calls its clone unwrapped too.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) __attribute__((weak));

namespace tarn_agents::mcp::detail {
namespace {

static_assert(_NSIG - 1 <= 64, "the signals fit in one 64-bit set");
#ifdef __mips__
#error "the kernel's struct sigaction does not start with the handler here"
#endif

// What the child runs (below) is built without a sanitizer's instrumentation.
#define CHILD_SIDE [[gnu::no_sanitize("address", "thread", "undefined")]]

CHILD_SIDE std::uint64_t signal_bit(int signal) noexcept { return std::uint64_t{1} << (signal - 1); }

// The signals this process was started with ignored, read when the library
// is loaded, before main.
std::uint64_t read_ignored_signals() noexcept {
  std::uint64_t ignored = 0;
  for (int signal = 1; signal < _NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignored |= signal_bit(signal);
  }
  return ignored;
}

const std::uint64_t ignored_at_start = read_ignored_signals();

// Those a started program gets at their default whatever this process was
// started with, as Python's subprocess restores them: a program that
// writes to a closed pipe, or past the file size limit, ends by the signal
// as it expects. Read before main, the start's dispositions may already be
// the application's own in a static link, whose initializers can run
// before the library's (signal(SIGPIPE, SIG_IGN) in one of them): these
// two are the ones applications ignore.
constexpr int RESTORED_TO_DEFAULT[] = {SIGPIPE, SIGXFSZ};

std::uint64_t kept_ignored() noexcept {
  std::uint64_t kept = ignored_at_start;
  for (int signal : RESTORED_TO_DEFAULT) kept &= ~signal_bit(signal);
  return kept;
}

// What the child reads, and the one word of this process's memory it writes.
struct ChildArgs {
  const ChildStart::Plan* plan;
  std::uint64_t keep_ignored;
  pid_t parent;
  volatile int error;  // why the program could not run; written by the child
};

// ---------------------------------------------------------------------------
// In the child, between the clone and the exec: system calls only, through
// syscall() (no wrapper a sanitizer intercepts).

// The kernel's struct sigaction, handler first on every architecture this
// builds for; all zero is SIG_DFL with no flags and an empty mask.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

[[noreturn]] CHILD_SIDE void fail(ChildArgs& args, int error) {
  args.error = error;
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// Every signal handled here gets its default handling; one ignored keeps it
// only when it is one of `keep_ignored`.
CHILD_SIDE void reset_signal_handling(std::uint64_t keep_ignored) {
  for (int signal = 1; signal < _NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    KernelSigaction current{};
    if (::syscall(SYS_rt_sigaction, signal, nullptr, &current, _NSIG / 8) != 0) continue;
    void (*wanted)(int) = (keep_ignored & signal_bit(signal)) ? SIG_IGN : SIG_DFL;
    if (current.handler == wanted) continue;
    KernelSigaction action{};
    action.handler = wanted;
    ::syscall(SYS_rt_sigaction, signal, &action, nullptr, _NSIG / 8);
  }
}

CHILD_SIDE int descriptor_named(const char* name) {
  int fd = 0;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9' || fd > INT_MAX / 10 - 1) return -1;
    fd = fd * 10 + (*name - '0');
  }
  return fd;
}

// Closes every descriptor above standard error: close_range (Linux 5.9),
// else each one /proc/self/fd lists, else every number below the limit.
CHILD_SIDE void close_inherited_descriptors() {
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
  const long dir = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char buffer[2048];
    long got;
    while ((got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const int fd = descriptor_named(entry->d_name);
        if (fd > STDERR_FILENO && fd != dir) ::syscall(SYS_close, fd);
      }
    }
    ::syscall(SYS_close, dir);
    return;
  }
  rlimit64 limit{};
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) return;
  for (rlim64_t fd = STDERR_FILENO + 1; fd < limit.rlim_cur && fd <= INT_MAX; ++fd) ::syscall(SYS_close, fd);
}

// Runs the first program found, as execvp does: a path that does not lead
// to one (or may not be searched) is skipped, any other failure ends the
// search. Returns why none ran.
CHILD_SIDE int run_program(const ChildStart::Plan& plan) {
  bool denied = false;
  int error = ENOENT;
  for (const char* const* program = plan.programs; *program; ++program) {
    ::syscall(SYS_execve, *program, plan.argv, plan.envp);
    error = errno;
    if (error == EACCES) {
      denied = true;
      continue;
    }
    if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) return error;
  }
  return denied ? EACCES : error;
}

CHILD_SIDE int child_main(void* argument) {
  ChildArgs& args = *static_cast<ChildArgs*>(argument);
  const ChildStart::Plan& plan = *args.plan;
  // Killed when the thread that started it ends. The process may have ended
  // before the signal was set: then this child has another parent already.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(args, errno);
  if (::syscall(SYS_getppid) != args.parent) fail(args, ESRCH);
  reset_signal_handling(args.keep_ignored);
  // No process group of its own (no setpgid): Ctrl-C at a terminal reaches
  // it with the application's group.
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target)
    if (::syscall(SYS_dup3, plan.stdio[target], target, 0) < 0) fail(args, errno);
  if (plan.cwd && ::syscall(SYS_chdir, plan.cwd) != 0) fail(args, errno);
  close_inherited_descriptors();
  if (plan.limit_open_files) ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &plan.open_files, nullptr);
  const std::uint64_t no_signals = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, _NSIG / 8);
  fail(args, run_program(plan));
}

#undef CHILD_SIDE
// ---------------------------------------------------------------------------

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

constexpr std::size_t CHILD_STACK_BYTES = 64 * 1024;

std::size_t page_size() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

std::vector<std::string> program_paths(const std::string& command, const char* search_path) {
  if (command.find('/') != std::string::npos) return {command};
  std::string_view folders = search_path ? search_path : "/bin:/usr/bin";
  std::vector<std::string> paths;
  while (true) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    paths.push_back(folder.empty() ? command : std::string(folder) + (folder.ends_with('/') ? "" : "/") + command);
    if (end == std::string_view::npos) break;
    folders.remove_prefix(end + 1);
  }
  return paths;
}

ChildStart::ChildStart(const ProcessOptions& options, int in, int out, int err)
    : programs_(program_paths(options.command, std::getenv("PATH"))),
      argv_text_{options.command},
      env_text_(child_environment(options.env)),
      cwd_(options.cwd) {
  argv_text_.insert(argv_text_.end(), options.args.begin(), options.args.end());
  for (const auto& program : programs_) program_list_.push_back(program.c_str());
  program_list_.push_back(nullptr);
  for (auto& arg : argv_text_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  for (auto& entry : env_text_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
  plan_.programs = program_list_.data();
  plan_.argv = argv_.data();
  plan_.envp = envp_.data();
  plan_.cwd = cwd_.empty() ? nullptr : cwd_.c_str();
  if (const auto limit = common::open_files_limit_for_children()) {
    plan_.limit_open_files = true;
    plan_.open_files = {limit->rlim_cur, limit->rlim_max};
  }
  // Last: nothing after this throws, so the ends are this object's to close.
  plan_.stdio[0] = in;
  plan_.stdio[1] = out;
  plan_.stdio[2] = err;
}

ChildStart::~ChildStart() {
  for (int fd : plan_.stdio)
    if (fd >= 0) ::close(fd);
}

ChildStack::ChildStack() noexcept {
  void* mapped = ::mmap(nullptr, page_size() + CHILD_STACK_BYTES, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) return;
  ::mprotect(mapped, page_size(), PROT_NONE);  // an overflow faults
  base_ = mapped;
}

ChildStack::~ChildStack() {
  if (base_) ::munmap(base_, page_size() + CHILD_STACK_BYTES);
}

void* ChildStack::top() const noexcept {
  return base_ ? static_cast<char*>(base_) + page_size() + CHILD_STACK_BYTES : nullptr;
}

StartResult start_child(const ChildStart& start, ChildStack& stack) noexcept {
  void* const top = stack.top();
  if (!top) return {.error = ENOMEM};
  ChildArgs args{.plan = &start.plan(), .keep_ignored = kept_ignored(), .parent = ::getpid(), .error = 0};
  // The child starts with every signal blocked: a handler of this process
  // must not run in it, which shares this process's memory.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  auto* const clone_call = __clone ? __clone : ::clone;
  const pid_t pid = clone_call(child_main, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return {.error = clone_error};
  // The child has run its program or ended: what it wrote is final.
  if (const int error = args.error; error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {.error = error};
  }
  return {.pid = pid};
}

}  // namespace tarn_agents::mcp::detail
