// Work posted to every named loop (what the memory trim has each loop's own
// thread do): it runs once on each loop's thread while its marker lives, and
// never reaches a loop whose marker is gone.

#include "tarn_agents/platform/aio/run.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace asio = boost::asio;

namespace {

std::mutex seen_mutex;
std::multiset<std::thread::id> seen;  // the threads the posted work ran on

void note_thread() {
  std::lock_guard lock(seen_mutex);
  seen.insert(std::this_thread::get_id());
}

std::size_t seen_count() {
  std::lock_guard lock(seen_mutex);
  return seen.size();
}

bool seen_within(std::size_t count, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (seen_count() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A loop on a thread of its own, marked (with its io_context named or not)
// while it runs.
struct MarkedLoop {
  explicit MarkedLoop(bool named) {
    thread = std::thread([this, named] {
      aio::LoopMarker marker(named ? &loop : nullptr);
      marked = true;
      loop.run();
    });
    while (!marked) std::this_thread::yield();
  }
  ~MarkedLoop() { stop(); }
  void stop() {
    guard.reset();
    loop.stop();
    if (thread.joinable()) thread.join();
  }

  asio::io_context loop{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(loop);
  std::atomic<bool> marked{false};
  std::thread thread;
};

void forget_seen() {
  std::lock_guard lock(seen_mutex);
  seen.clear();
}

}  // namespace

TEST(NamedLoops, PostedWorkRunsOnEveryNamedLoopsOwnThreadWhileItsMarkerLives) {
  forget_seen();
  std::vector<std::unique_ptr<MarkedLoop>> loops;
  for (bool named : {true, true, false, true}) loops.push_back(std::make_unique<MarkedLoop>(named));
  aio::detail::post_to_each_named_loop(note_thread);
  ASSERT_TRUE(seen_within(3, std::chrono::seconds(5))) << seen_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more arrives
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen.size(), 3u);
    for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(seen.count(loops[i]->thread.get_id()), 1u) << i;
  }

  // A loop whose run ended (its marker gone) is no longer posted to; the
  // others still are, the newest and oldest markers included.
  loops[1]->stop();
  forget_seen();
  aio::detail::post_to_each_named_loop(note_thread);
  ASSERT_TRUE(seen_within(2, std::chrono::seconds(5))) << seen_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.count(loops[0]->thread.get_id()), 1u);
  EXPECT_EQ(seen.count(loops[3]->thread.get_id()), 1u);
}
