#include "tarn_agents/platform/a2a/event_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace asio = boost::asio;

namespace tarn_agents::testing {

using namespace tarn_agents::a2a;  // the layer under test
namespace {

Event status(std::string task_id, TaskState state) {
  TaskStatusUpdateEvent event;
  event.task_id = std::move(task_id);
  event.context_id = "ctx";
  event.status.state = state;
  return event;
}

// Takes events until the queue ends, noting each event's task id.
aio::awaitable<void> drain(std::shared_ptr<EventQueue> queue, std::vector<std::string>& seen, std::string name) {
  while (auto event = co_await queue->dequeue_event())
    seen.push_back(name + ":" + std::get<TaskStatusUpdateEvent>(*event).task_id);
  seen.push_back(name + ":end");
}

TEST(EventQueue, ReadersTakeEventsInOrderAndEveryWaitingReaderEndsAtClose) {
  asio::io_context loop;
  auto queue = std::make_shared<EventQueue>(loop.get_executor());
  std::vector<std::string> seen;
  // Two readers wait on one queue (as requests waiting for a run to end do).
  asio::co_spawn(loop, drain(queue, seen, "a"), asio::detached);
  asio::co_spawn(loop, drain(queue, seen, "b"), asio::detached);
  loop.poll();
  asio::post(loop, [&] {
    queue->put(status("1", TaskState::working));
    queue->put(status("2", TaskState::working));
    queue->close();
    queue->put(status("3", TaskState::working));  // after close: dropped
  });
  loop.run();
  std::vector<std::string> ends;
  std::vector<std::string> events;
  for (const auto& s : seen) (s.ends_with(":end") ? ends : events).push_back(s.substr(2));
  EXPECT_EQ(events, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ends.size(), 2u);
}

TEST(EventQueue, ATapFollowsTheEventsPutAfterItAndEndsWithItsQueue) {
  asio::io_context loop;
  auto queue = std::make_shared<EventQueue>(loop.get_executor());
  queue->put(status("before", TaskState::submitted));
  auto tap = queue->tap();
  queue->put(status("after", TaskState::working));
  queue->close();
  std::vector<std::string> seen;
  asio::co_spawn(loop, drain(queue, seen, "q"), asio::detached);
  asio::co_spawn(loop, drain(tap, seen, "t"), asio::detached);
  loop.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"q:before", "q:after", "q:end", "t:after", "t:end"}));
}

// A held queue wakes no reader: the events put meanwhile (and a close) reach
// it together at the release. A holder that waits for something while
// holding does not keep them: they go as soon as the loop is free.
TEST(EventQueue, AHeldQueueHandsItsEventsOverTogetherAtTheReleaseOrWhenItsHolderWaits) {
  asio::io_context loop;
  auto queue = std::make_shared<EventQueue>(loop.get_executor());
  std::vector<std::string> seen;
  asio::co_spawn(loop, drain(queue, seen, "r"), asio::detached);
  loop.poll();
  asio::co_spawn(
      loop,
      [&]() -> aio::awaitable<void> {
        queue->hold();
        queue->put(status("1", TaskState::working));
        queue->put(status("2", TaskState::working));
        EXPECT_TRUE(seen.empty());
        queue->release();
        EXPECT_EQ(seen, (std::vector<std::string>{"r:1", "r:2"}));
        queue->release();  // released already: nothing happens

        queue->hold();
        queue->hold();
        queue->put(status("3", TaskState::working));
        co_await asio::post(loop, aio::use_awaitable);  // the holder waits
        EXPECT_EQ(seen.back(), "r:3");

        queue->hold();
        queue->put(status("4", TaskState::completed));
        queue->close();
        EXPECT_EQ(seen.back(), "r:3");
        queue->release();
        EXPECT_EQ(seen, (std::vector<std::string>{"r:1", "r:2", "r:3", "r:4", "r:end"}));
      },
      asio::detached);
  loop.run();
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace tarn_agents::testing
