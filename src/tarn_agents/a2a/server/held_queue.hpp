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

// The agent's next record, nothing at the end of its stream. A record ready
// now is taken with the queue still held; before a wait for one the queue is
// released, and it is held again once the record comes. Awaited where it is
// called: it reads both by reference.
template <class Record>
aio::awaitable<std::optional<Record>> next_record(aio::AsyncGenerator<Record>& records, a2a::EventQueue& queue) {
  if (std::optional<Record> ready = records.try_next()) co_return ready;
  queue.release();
  std::optional<Record> record = co_await records.next();
  if (record) queue.hold();
  co_return record;
}

}  // namespace tarn_agents
