#pragma once
// How an executor has the events it makes in one go taken together: its
// run's queue is held from the start of the run (QueueHold) and released
// only before a wait for the agent's next record (next_record), so the
// events made between two waits reach the stream's writer at once.

#include "tarn_agents/platform/a2a/event_queue.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"

#include <optional>

namespace tarn_agents {

// Holds `queue` while it lives (see a2a::EventQueue::hold).
class QueueHold {
 public:
  explicit QueueHold(a2a::EventQueue& queue) : queue_(queue) { queue_.hold(); }
  ~QueueHold() { queue_.release(); }
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

 private:
  a2a::EventQueue& queue_;
};

// Takes the agent's next record into `record`, nothing at the end of its
// stream. A record ready now is taken with the queue still held; before a
// wait for one the queue is released, and it is held again once the record
// comes. Awaited where it is called: it reads all three by reference. (The
// record is the caller's: a frame holding records of its own outgrew the
// thread's recycled coroutine frames, and came from malloc at every wait.)
template <class Record>
aio::awaitable<void> next_record(aio::AsyncGenerator<Record>& records, a2a::EventQueue& queue,
                                 std::optional<Record>& record) {
  record = records.try_next();
  if (record) co_return;
  queue.release();
  record = co_await records.next();
  if (record) queue.hold();
}

}  // namespace tarn_agents
