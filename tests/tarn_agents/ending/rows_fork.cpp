// A process forked without exec after the library's threads ran in it, as
// pre-fork servers fork their workers: the child has only the thread that
// forked, and a copy of whatever the parent's other threads held (a lock,
// a queue, a condition waited on, a connection). Each row's process forks
// a child that uses the library: blocking work, a Sentry client of its own,
// telemetry inherited from the parent or started anew, logging while a
// parent thread writes a line, and the child's end by exit(). The child must end with its status within its hang bound, and
// the parent after it. And a program whose main thread ends by
// pthread_exit() once telemetry was shut down ends with its last thread.

#include "tarn_agents/ending/ending_rows.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/ordo_core/hanging_port.hpp"
#include "tarn_agents/platform/ordo_core/sentry_client.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include "fakes/sentry/fake_sentry_server.hpp"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// ThreadSanitizer ends the forked child of a process with threads when it
// starts a thread (or takes its new thread for one of the parent's: glibc
// gives it a dead thread's stack, and so its id), and keeps a thread of its
// own to the process's end, so that no process under it ends by its last
// thread's pthread_exit().
#ifndef __SANITIZE_THREAD__

namespace tarn_agents::testing::fork_rows {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// A bound on a hang only: the child is ended with SIGALRM after this long.
constexpr unsigned CHILD_HANG_BOUND_SECONDS = 30;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "row failed: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// Polls `done` for up to `bound`: a bound on a wait, not a deadline.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds bound = 30s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return done();
}

// In a forked child, LeakSanitizer's check at exit would count as leaks the
// objects that only the parent's threads held (their stacks are not in the
// child): a child's exit ends, with its status, once the exit handlers
// registered after this one have run (the library's among them), before
// that check. Called by each row first, before the library registers any.
void no_leak_check_in_forked_children() {
  static const pid_t row_process = ::getpid();
  ::on_exit(
      [](int status, void*) {
        if (::getpid() != row_process) std::_Exit(status);
      },
      nullptr);
}

// Whether every thread of this process but the calling one is asleep
// (state S in /proc: waiting on a futex, a poll, a timer).
bool other_threads_asleep() {
  const pid_t self = static_cast<pid_t>(::gettid());
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return true;
  bool asleep = true;
  while (const dirent* entry = ::readdir(tasks)) {
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid <= 0 || tid == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    FILE* file = std::fopen(path, "r");
    if (!file) continue;  // ended meanwhile
    char stat[512] = {};
    const std::size_t size = std::fread(stat, 1, sizeof stat - 1, file);
    std::fclose(file);
    const char* after_name = std::strrchr(stat, ')');
    if (size > 0 && after_name && after_name[1] == ' ' && after_name[2] != 'S') asleep = false;
  }
  ::closedir(tasks);
  return asleep;
}

// Runs `body` in a forked child, which must end the process, and checks
// that it ended with status 0. The child's alarm bounds the wait for it.
//
// The fork waits (a few seconds at most) until the parent's other threads
// are asleep: the sanitizers' allocator (GCC 12's) is not made ready for a
// fork, and a child forked while another thread allocates finds its lock
// held for ever, a hang of the test's making that no application without
// the sanitizer has (glibc's malloc is ready for a fork).
void in_forked_child(const std::function<void()>& body) {
  eventually([] { return other_threads_asleep() && other_threads_asleep(); }, 5s);
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(CHILD_HANG_BOUND_SECONDS);
    body();
    std::_Exit(101);  // a body that returns did not end the child
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "the forked child ended by signal %d\n", WTERMSIG(status));
    fail("the forked child did not end by itself");
  }
  if (WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the forked child ended with status %d\n", WEXITSTATUS(status));
    fail("the forked child failed");
  }
}

std::string hash_of(int n) { return common::sha256_hex(std::to_string(n)); }

// Digests of 0..count-1, each made by blocking work on the pool.
std::vector<std::string> offloaded_hashes(int count) {
  return aio::run_blocking([count]() -> aio::awaitable<std::vector<std::string>> {
    std::vector<std::string> digests;
    for (int i = 0; i < count; ++i) digests.push_back(co_await aio::offload([i] { return hash_of(i); }));
    co_return digests;
  });
}

// Blocking work that holds a pool thread until released (or 30 s at most).
struct HeldCall {
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
};

void hold_a_pool_thread(HeldCall* call) {
  std::thread([call] {
    aio::run_blocking([call]() -> aio::awaitable<void> {
      co_await aio::offload([call] {
        call->started = true;
        eventually([call] { return call->released.load(); });
      });
    });
  }).detach();
  if (!eventually([call] { return call->started.load(); })) fail("the held call never began");
}

// The parent used the pool, and one of its pool threads is in a call at the
// fork; the child's blocking work runs on the child's own pool, and the
// child's exit does not wait for the parent's call.
void offload_in_a_forked_child_while_a_parent_pool_thread_is_busy() {
  no_leak_check_in_forked_children();
  if (offloaded_hashes(8).size() != 8) fail("the parent's blocking work");
  auto* held = new HeldCall();  // used by the pool thread until the end
  hold_a_pool_thread(held);
  in_forked_child([] {
    const std::vector<std::string> digests = offloaded_hashes(16);
    for (int i = 0; i < 16; ++i) {
      if (digests[static_cast<std::size_t>(i)] != hash_of(i)) std::_Exit(2);
    }
    std::exit(0);
  });
  held->released = true;
  std::exit(0);
}

ordo_core::SentryClientOptions options_for(const fake_sentry::FakeSentryServer& sentry) {
  return {.dsn = ordo_core::SentryDsn::parse(sentry.dsn()), .environment = "forked", .prepare_frame_names = true};
}

void raise_runtime_error(const std::string& what) { throw common::RuntimeError(what); }

// Whether an error event with `value` arrived.
bool event_arrived(const fake_sentry::FakeSentryServer& sentry, const std::string& value) {
  for (const json::value& event : sentry.items_of_type("event")) {
    if (event.at("exception").at("values").at(0).at("value") == json::value(value)) return true;
  }
  return false;
}

// The parent reported an error, its frames named (the debug information
// read for the process), and its worker waits for more at the fork; the
// child's own client names its event's frames, delivers it and closes
// within its limit. The parent's client is never used in the child.
void sentry_client_made_in_a_forked_child_delivers_and_closes() {
  no_leak_check_in_forked_children();
  fake_sentry::FakeSentryServer sentry;
  sentry.start();
  auto* parents = new ordo_core::SentryClient(options_for(sentry));  // its worker waits until the end
  try {
    raise_runtime_error("from the parent");
  } catch (const std::exception& e) {
    parents->capture_exception("RuntimeError", e.what(), ordo_core::capture_stack());
  }
  if (!parents->flush(10s) || !event_arrived(sentry, "from the parent")) fail("the parent's event");
  in_forked_child([&] {
    ordo_core::SentryClient client(options_for(sentry));
    try {
      raise_runtime_error("from the child");
    } catch (const std::exception& e) {
      client.capture_exception("RuntimeError", e.what(), ordo_core::capture_stack());
    }
    client.close(2s);
    std::exit(client.sent() == 1 ? 0 : 2);
  });
  if (!eventually([&] { return event_arrived(sentry, "from the child"); }, 10s)) fail("the child's event");
  std::exit(0);
}

ordo_core::TelemetryConfig telemetry_for(const std::string& dsn) {
  return {.sentry_config = {.dsn = dsn, .environment = "forked"}};
}

std::string dsn_of(const HangingPort& port) { return "http://key@" + port.url() + "/1"; }

void log_an_error(const std::string& what) {
  try {
    raise_runtime_error(what);
  } catch (const std::exception&) {
    logkit::get_logger("tarn_agents.ending.fork").exception("an error in " + what);
  }
}

// Telemetry started in the parent reports the child's errors from the
// child, on a worker of the child's own, and shuts down there within its
// limit; what the parent had queued stays the parent's.
void inherited_telemetry_reports_from_a_forked_child() {
  no_leak_check_in_forked_children();
  fake_sentry::FakeSentryServer sentry;
  sentry.start();
  ordo_core::init_telemetry(telemetry_for(sentry.dsn()));
  log_an_error("the parent");
  if (!ordo_core::flush_telemetry(10s) || !event_arrived(sentry, "the parent")) fail("the parent's report");
  in_forked_child([] {
    log_an_error("the child");
    const bool delivered = ordo_core::flush_telemetry(10s);
    ordo_core::shutdown_telemetry(2s);
    std::exit(delivered ? 0 : 2);
  });
  if (!eventually([&] { return event_arrived(sentry, "the child"); }, 10s)) fail("the child's event");
  ordo_core::shutdown_telemetry(2s);
  std::exit(0);
}

// The parent's telemetry hangs on a backend that never answers (its worker
// in a request at the fork). A child starts telemetry of its own, which
// ends the inherited one; the child's shuts down within its limit against
// the same hanging backend, and a third start is left to the exit flush.
void telemetry_started_in_a_forked_child_ends_within_its_limits() {
  no_leak_check_in_forked_children();
  HangingPort sentry;
  ordo_core::init_telemetry(telemetry_for(dsn_of(sentry)));
  log_an_error("the parent");
  std::this_thread::sleep_for(200ms);  // the worker is in its request
  in_forked_child([&] {
    ordo_core::init_telemetry(telemetry_for(dsn_of(sentry)));
    log_an_error("the child");
    ordo_core::shutdown_telemetry(500ms);
    ordo_core::init_telemetry(telemetry_for(dsn_of(sentry)));
    log_an_error("the child, at its exit");
    std::exit(0);  // the exit flush gives up after its limit
  });
  ordo_core::shutdown_telemetry(500ms);
  std::exit(0);
}

// A handler whose writing of the parent's line is held until released (or
// 30 s at most), as a write to a full pipe is: its thread holds the
// handler's lock at the fork.
class HeldHandler : public logkit::Handler {
 public:
  std::atomic<bool> writing{false};
  std::atomic<bool> released{false};
  std::vector<std::string> lines;  // written in the process that holds them

 protected:
  void emit(logkit::LogRecord& record) override {
    if (record.msg == "the parent's line") {
      writing = true;
      eventually([this] { return released.load(); });
    }
    lines.push_back(record.msg);
  }
};

// A parent thread is inside a log handler's write at the fork; the child
// logs through the same logger and handler, and what it logs is written.
void forked_child_logs_while_a_parent_thread_writes_a_line() {
  no_leak_check_in_forked_children();
  auto* handler = new HeldHandler();  // in use by the parent's thread until the end
  logkit::Logger& logger = logkit::get_logger("tarn_agents.ending.fork.held");
  logger.set_level(logkit::INFO);
  logger.add_handler(std::shared_ptr<HeldHandler>(handler, [](HeldHandler*) {}));
  std::thread([&logger] { logger.info("the parent's line"); }).detach();
  if (!eventually([handler] { return handler->writing.load(); })) fail("the parent's line was never written");
  in_forked_child([&logger, handler] {
    logger.info("the child's line");
    std::exit(handler->lines == std::vector<std::string>{"the child's line"} ? 0 : 2);
  });
  handler->released = true;
  std::exit(0);
}

// A program (programs/pthread_exit_after_telemetry.cpp) starts telemetry,
// reports an error, shuts telemetry down, does blocking work, and its main
// thread ends by pthread_exit(): no thread of the library stays, so the
// program ends with its last thread, with status 0, within its own alarm.
void main_thread_ends_by_pthread_exit_after_telemetry_shut_down() {
  fake_sentry::FakeSentryServer sentry;
  sentry.start();
  const std::string dsn = sentry.dsn();
  char* argv[] = {const_cast<char*>(PTHREAD_EXIT_PROGRAM), const_cast<char*>(dsn.c_str()), nullptr};
  // glibc never runs the thread_local destructors of a main thread that
  // ended by pthread_exit(), nor frees their list: LeakSanitizer, which no
  // longer sees that thread, would count the list as leaked.
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    if (!std::string_view(*variable).starts_with("ASAN_OPTIONS=")) environment.emplace_back(*variable);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, PTHREAD_EXIT_PROGRAM, nullptr, nullptr, argv, envp.data()) != 0) fail("posix_spawn");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the program's wait status: %d\n", status);
    fail("the program did not end with its last thread");
  }
  if (!event_arrived(sentry, "the main thread")) fail("the program's report");
  std::exit(0);
}

const EndingRows fork_rows{{
    {"OffloadInAForkedChildWhileAParentPoolThreadIsBusy", offload_in_a_forked_child_while_a_parent_pool_thread_is_busy},
    {"SentryClientMadeInAForkedChildDeliversAndCloses", sentry_client_made_in_a_forked_child_delivers_and_closes},
    {"InheritedTelemetryReportsFromAForkedChild", inherited_telemetry_reports_from_a_forked_child},
    {"TelemetryStartedInAForkedChildEndsWithinItsLimits", telemetry_started_in_a_forked_child_ends_within_its_limits},
    {"ForkedChildLogsWhileAParentThreadWritesALine", forked_child_logs_while_a_parent_thread_writes_a_line},
    {"MainThreadEndsByPthreadExitAfterTelemetryShutDown", main_thread_ends_by_pthread_exit_after_telemetry_shut_down},
}};

}  // namespace
}  // namespace tarn_agents::testing::fork_rows

#endif
