// What replaced the fork-time waits: a copy retired while a read section
// that may hold it is open is freed only once that section ends (nested
// sections count once), a forked child counts its parent's other threads'
// sections as ended, and a write lock a parent thread held is free in the
// child, which is told so.

#include "tarn_agents/platform/common/fork_fresh_mutex.hpp"
#include "tarn_agents/platform/common/published.hpp"
#include "tarn_agents/platform/common/read_section.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace common = tarn_agents::common;

namespace {

std::atomic<int> freed{0};
int marker = 0;
void count_free(const void*) { ++freed; }

// A thread in a read section until let go of.
struct Reader {
  std::atomic<bool> inside{false}, leave{false};
  std::thread thread{[this] {
    const common::ReadSection outer;
    {
      const common::ReadSection nested;  // ends first: the outer one still holds
    }
    inside = true;
    while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }};
  Reader() {
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void end() {
    leave = true;
    thread.join();
  }
};

TEST(ReadSection, ARetiredCopyIsFreedOnlyOnceTheSectionsThatMayHoldItEnd) {
  freed = 0;
  Reader reader;
  common::retire(&marker, count_free);
  EXPECT_EQ(freed, 0);
  {
    // A section that began after the retire holds nothing back.
    const common::ReadSection later;
  }
  EXPECT_EQ(freed, 0);
  reader.end();  // a line runs no destructor of a copy another thread replaced
  EXPECT_EQ(freed, 0);
  common::retire(&marker, count_free);  // the next change frees what is free by now
  EXPECT_EQ(freed, 2);
}

TEST(ReadSection, PublishedChangesAreNeverLostAndReadersKeepTheirCopy) {
  common::Published<std::vector<int>> numbers;
  const common::ReadSection reading;
  const std::vector<int>& before = numbers.read(reading);
  std::vector<std::thread> adders;
  for (int t = 0; t < 4; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        numbers.change([&](const std::vector<int>& now) -> std::optional<std::vector<int>> {
          auto next = now;
          next.push_back(t * 1000 + i);
          return next;
        });
      }
    });
  }
  for (auto& adder : adders) adder.join();
  EXPECT_TRUE(before.empty());  // still readable: this section holds it
  EXPECT_EQ(numbers.read(reading).size(), 1000u);
}

#ifndef __SANITIZE_THREAD__  // ThreadSanitizer ends the forked child of a process with threads

int child_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ReadSection, AForkedChildCountsItsParentsOtherThreadsAsOutOfTheirSections) {
  freed = 0;
  Reader reader;
  const pid_t pid = ::fork();
  if (pid == 0) {
    common::retire(&marker, count_free);
    std::_Exit(freed == 1 ? 0 : 1);
  }
  EXPECT_EQ(child_status(pid), 0);
  common::retire(&marker, count_free);
  EXPECT_EQ(freed, 0);  // the parent's reader still holds it
  reader.end();
  common::retire(&marker, count_free);  // the next change frees both
  EXPECT_EQ(freed, 2);
}

TEST(ForkFreshMutex, AForkedChildFindsALockAParentThreadHeldFreeAndIsToldSo) {
  common::ForkFreshMutex mutex;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    mutex.lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mutex.unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    if (mutex.lock() != common::ForkFreshMutex::Taken::from_a_thread_gone) std::_Exit(1);
    mutex.unlock();
    if (mutex.lock() != common::ForkFreshMutex::Taken::free) std::_Exit(2);
    mutex.unlock();
    std::_Exit(0);
  }
  EXPECT_EQ(child_status(pid), 0);
  release = true;
  holder.join();
  EXPECT_EQ(mutex.lock(), common::ForkFreshMutex::Taken::free);  // the parent waited for its own holder
  mutex.unlock();
}

#endif

}  // namespace
