// A fork while a ForkSafeMutex is held: by the forking thread itself (a
// fork from inside a step under it), by another thread for a long write
// (AtFork::remake) or a read (which the fork does not wait for), or by
// another thread stuck in a change past the fork's bound. fork() returns
// every time, and the child can take the lock and let go of it; the
// forking thread's own stays held for it to let go of.

#include "support/child_process.hpp"
#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

// ThreadSanitizer ends the forked child of a process with threads.
#ifndef __SANITIZE_THREAD__

namespace common = tarn_agents::common;
using tarn_agents::testing::end_child_hung_after;
using tarn_agents::testing::reports_no_fault;
using AtFork = common::ForkSafeMutex::AtFork;

namespace {

enum class Holder { forking_thread, another_thread, another_thread_reading };

struct Case {
  const char* name;
  AtFork at_fork;
  Holder holder;
};

// Forks with the mutex held as `c` says; the child (its hang bounded by an
// alarm) must take and let go of it, after letting go of the forking
// thread's own.
[[noreturn]] void fork_while_held(const Case& c) {
  auto* mutex = new common::ForkSafeMutex(c.at_fork);  // the holder may hold it to the end
  std::atomic<bool> held{false};
  if (c.holder == Holder::forking_thread) {
    mutex->lock();
  } else {
    const bool reads = c.holder == Holder::another_thread_reading;
    std::thread([&held, mutex, reads] {
      if (reads) {
        const common::ForkSafeMutex::ReadGuard reading(*mutex);
        held = true;
        ::pause();  // held for good
      }
      mutex->lock();
      held = true;
      ::pause();
    }).detach();
    while (!held) std::this_thread::yield();
  }
  const pid_t pid = ::fork();
  if (pid < 0) std::_Exit(4);
  if (pid == 0) {
    ::alarm(20);
    if (c.holder == Holder::forking_thread) mutex->unlock();  // still held, by this thread
    mutex->lock();
    mutex->unlock();
    std::_Exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) std::_Exit(5);
  }
  if (c.holder == Holder::forking_thread) mutex->unlock();
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
}

TEST(ForkSafeMutex, AForkWhileOneIsHeldReturnsAndTheChildCanTakeIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case cases[] = {
      {"held by the forking thread", AtFork::wait, Holder::forking_thread},
      {"a write lock held by the forking thread", AtFork::remake, Holder::forking_thread},
      {"a write lock held by another thread for good", AtFork::remake, Holder::another_thread},
      {"read by another thread for good", AtFork::wait, Holder::another_thread_reading},
      // The fork waits for it 1 s, then goes on.
      {"held by another thread past the fork's bound", AtFork::wait, Holder::another_thread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          end_child_hung_after(60);
          fork_while_held(c);
        },
        ::testing::ExitedWithCode(0), reports_no_fault());
  }
}

}  // namespace

#endif
