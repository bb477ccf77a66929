// A program that logs from where its own thread forks: its fork handlers,
// or a signal handler run inside fork(). Its threads log meanwhile, and
// each child logs and ends.
//   fork_logging handlers_first [busy]
//                                 prepare, parent and child handlers that
//                                 log, registered before any library's
//                                 initializer ran (as an application's
//                                 static initializer in a static build),
//                                 with other threads logging if asked;
//   fork_logging handlers_after [busy]
//                                 the same, registered from main;
//   fork_logging sigchld N        a SIGCHLD handler that reaps and logs
//                                 while the main thread forks N times, let
//                                 in while each fork is under way;
//   fork_logging sigchld_busy N   the same while other threads log.
// With other threads logging, the children do not log.
// Exits 0 when every fork returned and every child logged and ended with
// 0; prints the longest fork. A hang ends by SIGALRM, and a fork that took
// 2 s or more waited for something (a fork waits for nobody): it exits 9.

#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace logkit = tarn_agents::logkit;

namespace {

constexpr int HANDLER_FORKS = 20;

// Formats what it is given, as a stream handler does (taking its
// formatter under its write lock), and counts it.
class CountingHandler : public logkit::Handler {
 public:
  std::atomic<long> emitted{0};

 protected:
  void emit(logkit::LogRecord& record) override {
    if (!format(record).empty()) ++emitted;
  }
};

// Made before the first fork; the fork handlers only log through it.
logkit::Logger* forks_logger = nullptr;
CountingHandler* forks_counted = nullptr;

void log_from(const char* where) {
  if (forks_logger) forks_logger->warning(where);
}

void prepare() { log_from("prepare"); }
void parent() { log_from("parent"); }
void child() { log_from("child"); }

void register_logging_fork_handlers(int, char**, char**) { ::pthread_atfork(prepare, parent, child); }

// SIGCHLD is blocked on the forking thread but while its fork is under way
// and the allocator free: fork handlers registered before the library's
// let it in (the prepare one runs after the library's, the parent one
// before). A handler that allocates, run while the allocator is held
// across the fork itself (glibc's malloc, and the sanitizer's allocator of
// later compilers, hold it from the last prepare handler to the first
// parent one), would wait for its own thread, whatever the library does.
void let_child_ends_in() {
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::pthread_sigmask(SIG_UNBLOCK, &child_ended, nullptr);  // a pending one runs here
  ::pthread_sigmask(SIG_BLOCK, &child_ended, nullptr);
}

// Before any library's initializer: the executable's pre-initialization
// functions run first of all code (ELF's DT_PREINIT_ARRAY).
[[gnu::section(".preinit_array"), gnu::used]] void (*const handlers_first)(int, char**, char**) =
    [](int argc, char** argv, char** env) {
      if (argc < 2) return;
      if (std::strcmp(argv[1], "handlers_first") == 0) register_logging_fork_handlers(argc, argv, env);
      if (std::strncmp(argv[1], "sigchld", 7) == 0) ::pthread_atfork(let_child_ends_in, let_child_ends_in, nullptr);
    };

std::atomic<long> reaped{0};

// Reaps what has ended, and logs it.
void on_sigchld(int) {
  const int saved = errno;
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      char text[64];
      const int size = std::snprintf(text, sizeof text, "a child ended with status %d\n", status);
      (void)!::write(2, text, static_cast<std::size_t>(size));
      std::_Exit(6);
    }
    ++reaped;
    log_from("reaped a child");
  }
  errno = saved;
}

struct Busy {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  // SIGCHLD goes to the forking thread: a handler that allocates, run on a
  // thread it caught inside the allocator, would wait for that thread's own
  // lock. The threads are made with it blocked, and keep it so.
  explicit Busy(int count) {
    sigset_t child_ended, before;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &child_ended, &before);
    for (int n = 0; n < count; ++n) {
      threads.emplace_back([this, n] {
        logkit::Logger& own = logkit::get_logger("fork_logging.busy." + std::to_string(n));
        own.set_level(logkit::DEBUG);
        own.set_propagate(false);
        own.add_handler(std::make_shared<CountingHandler>());
        while (!stop.load()) {
          own.info("busy");
          forks_logger->info("busy, shared");
        }
      });
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~Busy() {
    stop = true;
    for (auto& thread : threads) thread.join();
  }
};

std::chrono::steady_clock::duration longest_fork{};

// Forks once; the child logs, when asked, and ends. Returns its pid. (A
// child of a parent whose other threads log may hang in AddressSanitizer's
// allocator, which GCC 12's sanitizer does not make ready for a fork.)
pid_t fork_a_child(bool child_logs) {
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) std::_Exit(4);
  if (pid == 0) {
    ::alarm(20);
    if (!child_logs) std::_Exit(0);
    const long before = forks_counted->emitted.load();
    forks_logger->warning("from the child");
    std::_Exit(forks_counted->emitted.load() == before + 1 ? 0 : 7);
  }
  longest_fork = std::max(longest_fork, std::chrono::steady_clock::now() - began);
  return pid;
}

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) std::_Exit(5);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a child ended with status %d\n", status);
    std::_Exit(6);
  }
}

void fork_with_logging_handlers(bool register_now, bool busy_threads) {
  if (register_now) register_logging_fork_handlers(0, nullptr, nullptr);
  const Busy busy(busy_threads ? 2 : 0);
  for (int n = 0; n < HANDLER_FORKS; ++n) {
    const long before = forks_counted->emitted.load();
    wait_for(fork_a_child(!busy_threads));
    // The prepare and parent handlers logged in this process.
    if (forks_counted->emitted.load() < before + 2) std::_Exit(8);
  }
}

void fork_under_a_logging_sigchld_handler(int forks, bool busy_threads) {
  struct sigaction action {};
  action.sa_handler = on_sigchld;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGCHLD, &action, nullptr);
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child_ended, nullptr);
  const Busy busy(busy_threads ? 2 : 0);
  for (int n = 0; n < forks; ++n) (void)fork_a_child(!busy_threads);
  // The last children: reaped by the handler, which may have taken them all.
  ::pthread_sigmask(SIG_UNBLOCK, &child_ended, nullptr);
  while (reaped.load() < forks) ::usleep(1000);
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(100);
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string option = argc > 2 ? argv[2] : "";
  logkit::Logger& logger = logkit::get_logger("fork_logging");
  logger.set_level(logkit::DEBUG);
  logger.set_propagate(false);
  auto counted = std::make_shared<CountingHandler>();
  logger.add_handler(counted);
  forks_counted = counted.get();
  forks_logger = &logger;
  if (mode == "handlers_first" || mode == "handlers_after") {
    fork_with_logging_handlers(mode == "handlers_after", option == "busy");
  } else if (mode == "sigchld" || mode == "sigchld_busy") {
    fork_under_a_logging_sigchld_handler(std::atoi(option.c_str()), mode == "sigchld_busy");
  } else {
    return 2;
  }
  const auto longest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest_fork).count();
  std::fprintf(stderr, "longest fork: %lld ms\n", static_cast<long long>(longest_ms));
  return longest_ms >= 2000 ? 9 : 0;
}
