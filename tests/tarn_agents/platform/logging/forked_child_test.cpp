// Children forked while other threads change the loggers, as a pre-fork
// server forks its workers while its threads configure logging: one thread
// puts a handler at the front of a logger's long list and takes it out
// again from inside a handler's emit, another attaches handlers, adds
// filters to them and detaches them, another makes new loggers, another
// logs, time-stamped lines among them. Each child
// logs through every list, the loggers' registry and a time stamp as it
// found them, and must end by itself: no crash on a list half-shifted, no
// hang on a lock held by a parent thread (the C library's time-zone lock
// among them). Each child's hang is bounded by its alarm.

#include "support/child_process.hpp"
#include "support/scoped_environment.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// ThreadSanitizer ends the forked child of a process with threads.
#ifndef __SANITIZE_THREAD__

namespace logkit = tarn_agents::logkit;
using tarn_agents::testing::end_child_hung_after;
using tarn_agents::testing::reports_no_fault;
using tarn_agents::testing::ScopedEnvironment;

namespace {

// Enough to see the race: with locks only made anew in the child, about
// half of them found a list half-changed.
constexpr int CHILDREN = 40;
constexpr int HANDLERS = 200;  // a long list: a shift at its front takes a while
constexpr int LOGGERS = 100'000;  // made by a parent thread, then only found
constexpr unsigned CHILD_HANG_BOUND_SECONDS = 20;
// A child's status when it hung inside AddressSanitizer's allocator (see
// the test below), told from a hang of the library's.
constexpr int HUNG_IN_SANITIZER = 42;

// Counts what it is given, in the process it runs in.
class CountingHandler : public logkit::Handler {
 public:
  std::atomic<int> emitted{0};

 protected:
  void emit(logkit::LogRecord&) override { ++emitted; }
};

std::shared_ptr<CountingHandler> counting() { return std::make_shared<CountingHandler>(); }

bool passes(logkit::LogRecord&) { return true; }

// A name as long for each `n`.
std::string logger_name(const char* kind, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "forked.churn.%s.%06d", kind, n);
  return name;
}

// Puts a handler at the front of another logger's list and takes it out
// again, from inside its emit (a handler that reconfigures logging).
class ChangingHandler : public logkit::Handler {
 public:
  explicit ChangingHandler(logkit::Logger& other) : other_(other) {}

 protected:
  void emit(logkit::LogRecord&) override {
    other_.insert_handler_front(front_);
    other_.remove_handler(front_);
  }

 private:
  logkit::Logger& other_;
  const std::shared_ptr<CountingHandler> front_ = counting();
};

struct Churn {
  logkit::Logger& logger = logkit::get_logger("forked.churn");
  logkit::Logger& changer = logkit::get_logger("forked.churn.changer");
  logkit::Logger& stamped = logkit::get_logger("forked.churn.stamped");
  std::FILE* null_stream = std::fopen("/dev/null", "w");
  std::vector<std::shared_ptr<CountingHandler>> handlers;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  Churn() {
    logger.set_level(logkit::INFO);
    logger.set_propagate(false);
    for (int i = 0; i < HANDLERS; ++i) {
      handlers.push_back(counting());
      logger.add_handler(handlers.back());
    }
    for (logkit::Logger* other : {&changer, &stamped}) {
      other->set_level(logkit::INFO);
      other->set_propagate(false);
    }
    changer.add_handler(std::make_shared<ChangingHandler>(logger));
    const auto stamping = std::make_shared<logkit::StreamHandler>(null_stream);
    stamping->set_formatter(std::make_shared<const logkit::Formatter>("%(asctime)s %(levelname)s %(message)s"));
    stamped.add_handler(stamping);

    threads.emplace_back([this] {
      while (!stop) changer.info("changes another logger's handlers");
    });
    threads.emplace_back([this] {
      while (!stop) {
        const auto filtered = counting();
        logger.add_handler(filtered);
        for (int i = 0; i < 40 && !stop; ++i) filtered->add_filter(passes);
        logger.remove_handler(filtered);
      }
    });
    threads.emplace_back([this] {
      for (int n = 0; !stop; n = (n + 1) % LOGGERS) logkit::get_logger(logger_name("made", n));
    });
    threads.emplace_back([this] {
      while (!stop) {
        logger.info("from the parent");
        stamped.info("a time-stamped line");
      }
    });
  }

  ~Churn() {
    stop = true;
    for (auto& thread : threads) thread.join();
    logger.clear_handlers();
    changer.clear_handlers();
    stamped.clear_handlers();
    std::fclose(null_stream);
  }
};

// Three lines: through the churned list, and through two loggers found in
// the registry below it, one made before the threads began and `made`;
// then a time-stamped line.
void log_three_lines(Churn& churn, const std::string& made) {
  churn.logger.info("through the churned list");
  logkit::get_logger(logger_name("made", 0)).info("through a logger made before");
  logkit::get_logger(made).info("through a logger made just before the fork");
  churn.stamped.info("a time-stamped line of the child's");
}

bool in_module(void* address, const char* name) {
  Dl_info info{};
  return ::dladdr(address, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, name);
}

// At the child's hang bound: where it waits is the frame after the
// signal's return trampoline, the first of the C library's on the stack
// (this handler's own, and the sanitizer's interception of backtrace, come
// before it).
void on_hang_bound(int) {
  void* frames[16];
  const int count = ::backtrace(frames, 16);
  for (int i = 0; i + 1 < count; ++i) {
    if (!in_module(frames[i], "libc.so")) continue;
    if (in_module(frames[i + 1], "libasan")) std::_Exit(HUNG_IN_SANITIZER);
    break;
  }
  ::signal(SIGALRM, SIG_DFL);
  ::raise(SIGALRM);
}

[[noreturn]] void log_in_the_child(Churn& churn, int n) {
  ::signal(SIGALRM, on_hang_bound);
  ::alarm(CHILD_HANG_BOUND_SECONDS);
  for (const auto& handler : churn.handlers) handler->emitted = 0;
  for (const auto& handler : churn.logger.handlers())
    if (!handler) std::_Exit(2);
  log_three_lines(churn, logger_name("child", n));
  for (const auto& handler : churn.handlers)
    if (handler->emitted != 3) std::_Exit(3);
  std::_Exit(0);
}

// Leaves the calling thread's cache of small blocks stocked, so that its
// forked child takes what it allocates from there (see the test below).
// What the thread logged just before may have left a size class's cache
// nearly empty: the line made a logger, whose blocks it keeps.
void stock_small_blocks() {
  std::vector<void*> blocks;
  blocks.reserve(4096);
  for (std::size_t size = 16; size <= 4096; size += std::max<std::size_t>(16, size / 8))
    for (int i = 0; i < 32; ++i) blocks.push_back(::operator new(size));
  for (void* block : blocks) ::operator delete(block);
}

[[noreturn]] void fork_children_while_threads_change_the_loggers() {
  int crashed = 0, hung = 0, failed = 0, hung_in_sanitizer = 0;
  {
    void* warm[4];
    ::backtrace(warm, 4);  // loads the unwinder, which the child's hang report uses
    Churn churn;
    for (int n = 0; n < CHILDREN; ++n) {
      // What the child allocates, allocated and freed here first (see the
      // test below); the child makes nothing it keeps (a logger), so that
      // it never takes a new block from the allocator.
      log_three_lines(churn, logger_name("child", n));
      stock_small_blocks();
      const pid_t pid = ::fork();
      if (pid < 0) std::_Exit(4);
      if (pid == 0) log_in_the_child(churn, n);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) std::_Exit(5);
      }
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ++hung;
      else if (WIFSIGNALED(status)) ++crashed;
      else if (WEXITSTATUS(status) == HUNG_IN_SANITIZER) ++hung_in_sanitizer;
      else if (WEXITSTATUS(status) != 0) ++failed;
    }
  }
  std::fprintf(stderr, "of %d children: %d crashed, %d hung, %d logged wrong, %d hung in the sanitizer's allocator\n",
               CHILDREN, crashed, hung, failed, hung_in_sanitizer);
  // The sanitizer's own hangs are rare (1 in a few hundred children on two
  // busy cores); more would leave too few children to tell anything.
  std::exit(crashed + hung + failed == 0 && hung_in_sanitizer * 20 < CHILDREN ? 0 : 1);
}

// AddressSanitizer's allocator (GCC 12's) is not made ready for a fork: a
// child that allocates from a size class whose lock a parent thread held
// at the fork waits for it for ever, a hang of the sanitizer's making that
// glibc's malloc, ready for a fork, never has. So the test runs without the
// allocator's quarantine (a freed block goes back to its thread's cache),
// and before each fork the forking thread allocates and frees what its
// child will, then stocks its cache of small blocks: the child then takes
// its blocks from that cache, never from a size class another thread may
// hold. Nor does it note where each block was allocated (in the
// sanitizer's store of stacks, under a lock of its own that a parent thread
// may hold: a child's block allocated where the parent never allocated
// one waited for it). That makes such a hang rare, not
// impossible (its cache may have been handed back meanwhile): a child that
// hangs inside the sanitizer's allocator says so, and only a few of them
// are let pass; any other hang, a crash or a line not logged fails.
TEST(ForkedChild, LogsThroughWholeListsWhileParentThreadsChangeThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnvironment environment;
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0:malloc_context_size=0");
  EXPECT_EXIT(
      {
        end_child_hung_after(600);
        fork_children_while_threads_change_the_loggers();
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}


// A handler whose emit forks, as an application may from a log call (to
// hand a crash report to a helper): the forking thread holds the handler's
// write lock. The child logs through another logger; what it logs is
// written, and the handler's lock is let go of in both processes.
class ForkingHandler : public logkit::Handler {
 public:
  int child_status = -1;

 protected:
  void emit(logkit::LogRecord&) override {
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      ::alarm(CHILD_HANG_BOUND_SECONDS);
      const auto counted = counting();
      logkit::Logger& other = logkit::get_logger("forked.from.emit.other");
      other.set_propagate(false);
      other.add_handler(counted);
      other.warning("from the child");
      std::_Exit(counted->emitted == 1 ? 0 : 2);
    }
    while (::waitpid(pid, &child_status, 0) < 0 && errno == EINTR) {
    }
  }
};

TEST(ForkedChild, LogsWhenForkedFromInsideAHandlersEmit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        const auto forking = std::make_shared<ForkingHandler>();
        logkit::Logger& logger = logkit::get_logger("forked.from.emit");
        logger.set_propagate(false);
        logger.add_handler(forking);
        logger.warning("forks");
        logger.warning("forks again");  // the write lock was let go of
        std::exit(WIFEXITED(forking->child_status) && WEXITSTATUS(forking->child_status) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

// A stream whose writes, in the parent, stop on the first one until let go
// of: a parent thread is then inside a line's write, with the first part
// of a line longer than the buffer in it, when the process forks.
struct HeldWrites {
  int fd = -1;
  pid_t parent = ::getpid();
  std::atomic<bool> holding{false};
  std::atomic<bool> let_go{false};

  static ssize_t write(void* cookie, const char* data, std::size_t size) {
    auto& self = *static_cast<HeldWrites*>(cookie);
    if (::getpid() == self.parent && !self.let_go) {
      self.holding = true;
      while (!self.let_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::write(self.fd, data, size);
  }
};

// A child's first line through a buffered stream is a line of its own, not
// the rest of what a parent thread had half-written into the buffer at the
// fork: the child finds that thread's write lock taken and drops its part
// of the buffer, as the lock's owner is not in the child.
TEST(ForkedChild, FirstLineThroughABufferedStreamIsNotGluedToAParentThreadsHalfLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        char path[] = "/tmp/forked_child_lines_XXXXXX";
        HeldWrites held;
        held.fd = ::mkstemp(path);
        if (held.fd < 0) std::_Exit(4);
        std::FILE* stream = ::fopencookie(&held, "w", cookie_io_functions_t{nullptr, HeldWrites::write, nullptr, nullptr});
        if (!stream || ::setvbuf(stream, nullptr, _IOFBF, 4096) != 0) std::_Exit(5);
        logkit::Logger& logger = logkit::get_logger("forked.buffered");
        logger.set_propagate(false);
        logger.add_handler(std::make_shared<logkit::StreamHandler>(stream));
        std::thread writer([&] { logger.warning(std::string(6000, 'x')); });
        while (!held.holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const pid_t pid = ::fork();
        if (pid == 0) {
          logger.warning("the child's line");
          std::_Exit(0);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        held.let_go = true;
        writer.join();
        std::fclose(stream);
        std::FILE* written = std::fopen(path, "r");
        std::string lines;
        for (int c; (c = std::fgetc(written)) != EOF;) lines += static_cast<char>(c);
        std::fclose(written);
        ::unlink(path);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::_Exit(6);
        // The child's line alone, then the parent's whole line.
        std::exit(lines == "the child's line\n" + std::string(6000, 'x') + "\n" ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

}  // namespace

#endif
