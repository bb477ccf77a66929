// A worker knows the threads that wait for it (its starter, its starter's
// starter...) for as long as they run, and never takes a later thread for
// one of them: a thread that ended leaves its id free for the next, and a
// worker may outlive its starter.

#include "tarn_agents/platform/aio/worker_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace aio = tarn_agents::aio;

TEST(StartWorker, KnowsTheThreadsThatWaitForIt) {
  const auto test_thread = std::this_thread::get_id();
  const auto test_mark = aio::this_thread_mark();
  bool knows_starter = false, knows_first = false, knows_first_by_mark = false, knows_itself = false;
  bool knows_test_thread = false, knows_test_mark = false, knows_a_stranger = true;
  std::thread first = aio::start_worker([&] {
    const auto first_id = std::this_thread::get_id();
    const auto first_mark = aio::this_thread_mark();
    std::thread second = aio::start_worker([&] {
      knows_first = aio::waits_for_this_thread(first_id);
      knows_first_by_mark = aio::waits_for_this_thread(*first_mark);
      knows_test_thread = aio::waits_for_this_thread(test_thread);
      knows_test_mark = aio::waits_for_this_thread(*test_mark);
      knows_itself = aio::waits_for_this_thread(std::this_thread::get_id()) &&
                     aio::waits_for_this_thread(*aio::this_thread_mark());
    });
    second.join();
    knows_starter = aio::waits_for_this_thread(test_thread);
    std::shared_ptr<const aio::ThreadMark> stranger;
    std::thread([&] { stranger = aio::this_thread_mark(); }).join();
    knows_a_stranger = aio::waits_for_this_thread(*stranger);
  });
  first.join();
  EXPECT_TRUE(knows_starter);
  EXPECT_TRUE(knows_first);
  EXPECT_TRUE(knows_first_by_mark);
  EXPECT_TRUE(knows_test_thread);
  EXPECT_TRUE(knows_test_mark);
  EXPECT_TRUE(knows_itself);
  EXPECT_FALSE(knows_a_stranger);
  // Outside every worker, only the calling thread.
  EXPECT_TRUE(aio::waits_for_this_thread(test_thread));
  EXPECT_TRUE(aio::waits_for_this_thread(*test_mark));
}

// The starter ends (joined) while its worker runs; a thread started next
// often gets the starter's id. The worker does not wait for that thread.
TEST(StartWorker, AWorkerThatOutlivesItsStarterTakesNoLaterThreadForIt) {
  int reused = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::promise<void> later_started;
    std::promise<void> asked;
    std::shared_future<void> asked_future = asked.get_future().share();
    std::thread::id starter_id;
    std::thread::id later_id;
    std::shared_ptr<const aio::ThreadMark> later_mark;
    std::shared_future<void> later_ready = later_started.get_future().share();
    bool waits_by_id = true, waits_by_mark = true, waits_for_starter = true;
    std::thread worker;
    std::thread starter([&] {
      starter_id = std::this_thread::get_id();
      worker = aio::start_worker([&] {
        later_ready.wait();
        waits_by_id = aio::waits_for_this_thread(later_id);
        waits_by_mark = aio::waits_for_this_thread(*later_mark);
        waits_for_starter = aio::waits_for_this_thread(starter_id);
        asked.set_value();
      });
    });
    starter.join();
    std::thread later([&] {
      later_id = std::this_thread::get_id();
      later_mark = aio::this_thread_mark();
      later_started.set_value();
      asked_future.wait();
    });
    worker.join();
    later.join();
    if (later_id == starter_id) ++reused;
    EXPECT_FALSE(waits_by_id);
    EXPECT_FALSE(waits_by_mark);
    EXPECT_FALSE(waits_for_starter);  // it ended
  }
  RecordProperty("later_threads_with_the_starters_id", reused);
}
