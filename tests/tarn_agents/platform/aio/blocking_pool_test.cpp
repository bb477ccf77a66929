// The blocking pool's threads: made as work comes, ended once idle (none
// stays for good in a process whose work is done), kept while a timer waits
// on the pool, and the pool made again in a forked child, where work handed
// to an executor taken in the parent runs too, from the child's first fork
// handler on. Each test runs in a child process of its own.

#include "tarn_agents/platform/aio/blocking_pool.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarn_agents::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Polls `done` for up to `bound`: a bound on a wait, not a deadline.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds bound = 30s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return done();
}

// The pool's threads, known by their name.
int pool_threads() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      count += name == aio::BLOCKING_POOL_THREAD_NAME;
    }
    ::closedir(tasks);
  }
  return count;
}

// Runs `count` blocking calls at once, each holding its thread a while.
void offload_side_by_side(int count) {
  std::vector<std::thread> callers;
  for (int i = 0; i < count; ++i) {
    callers.emplace_back([] {
      aio::run_blocking([]() -> aio::awaitable<void> {
        co_await aio::offload([] { std::this_thread::sleep_for(20ms); });
      });
    });
  }
  for (auto& caller : callers) caller.join();
}

TEST(BlockingPool, ThreadsEndOnceIdleAndAreMadeAgainForNewWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        offload_side_by_side(4);
        if (pool_threads() == 0) std::_Exit(2);
        if (!eventually([&] { return pool_threads() == 0; })) std::_Exit(3);
        offload_side_by_side(4);  // made again
        if (pool_threads() == 0) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

TEST(BlockingPool, ATimerOnThePoolFiresPastTheThreadsIdleEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        std::atomic<bool> fired{false};
        asio::steady_timer timer(aio::blocking_pool(), aio::BLOCKING_POOL_IDLE_END + 1s);
        timer.async_wait([&](const boost::system::error_code& ec) { fired = !ec; });
        if (!eventually([&] { return fired.load(); })) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

// In a forked child, LeakSanitizer would count as leaked what the parent's
// pool threads (not in the child) held: the child ends with _Exit.
TEST(BlockingPool, AForkedChildHasAPoolOfItsOwn) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer ends the child of a multi-threaded process when it starts a thread";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        offload_side_by_side(4);
        const aio::BlockingPoolExecutor parents = aio::blocking_pool();
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::signal(SIGALRM, SIG_DFL);
          ::alarm(30);
          offload_side_by_side(4);
          std::atomic<bool> ran{false};
          asio::post(parents, [&] { ran = true; });  // an executor taken in the parent
          std::_Exit(eventually([&] { return ran.load(); }) ? 0 : 2);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

// An application's child handler registered before any library's (as a
// static build's initializers run before the library's), which hands work
// to the pool and waits for it: armed only by the test below.
std::atomic<bool> early_handler_armed{false};
std::atomic<int> early_handler_result{0};  // 1 ran, 2 not within its bound

void early_child_handler() {
  if (!early_handler_armed.load()) return;
  std::atomic<bool> ran{false};
  asio::post(aio::blocking_pool(), [&] { ran = true; });
  early_handler_result = eventually([&] { return ran.load(); }, 10s) ? 1 : 2;
}

void register_early_child_handler(int, char**, char**) { ::pthread_atfork(nullptr, nullptr, early_child_handler); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const early_child_handler_registered)(int, char**, char**) =
    register_early_child_handler;

TEST(BlockingPool, AChildHandlerRegisteredBeforeTheLibrarysUsesThePool) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer ends the child of a multi-threaded process when it starts a thread";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        offload_side_by_side(4);  // the parent's pool has threads, which the child has not
        early_handler_armed = true;
        const pid_t pid = ::fork();
        if (pid == 0) std::_Exit(early_handler_result.load() == 1 ? 0 : 10 + early_handler_result.load());
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

}  // namespace
}  // namespace tarn_agents::testing
