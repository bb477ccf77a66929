#pragma once
// EventQueue: the channel between an agent executor and the request handler.
// The executor puts status updates, artifact updates, tasks or messages on
// it; the handler takes them off in the same order.
//
//   co_await queue->enqueue_event(update);   // executor side
//   while (auto event = co_await queue->dequeue_event()) ...  // handler side
//   queue->close();                           // after the executor returned
//
// Safe across threads: the executor and the consumer may run on different
// strands. The queue is unbounded, so an executor never waits for a slow
// client. After close() new events are dropped (an executor that keeps
// talking after its request ended is not an error); events already queued
// can still be taken, then dequeue_event() gives nothing; close() ends the
// wait of every reader. A reader that waits on the loop thread that puts an
// event takes it before put() returns (aio::WakeSignal), so an event reaches
// its client without waiting behind the loop's other work.
//
// hold() lets a producer that puts several events in one go have them taken
// together: until release(), put() and close() wake no reader, and release()
// wakes the readers once for all of them (a writer then sends them in one
// write). The holder releases before it waits for anything; should it wait
// while holding, the events are released as soon as its loop gets back to
// its queue, so a hold never keeps an event waiting for something else.
//
// tap() makes a child queue that receives every event enqueued here from then
// on and closes with this one: another reader (a resubscribing client) can
// follow the same events without taking them from the first reader.

#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/wake_signal.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarn_agents::a2a {

class EventQueue : public std::enable_shared_from_this<EventQueue> {
 public:
  // `ex`: the executor the queue belongs to, which its taps take too.
  explicit EventQueue(aio::executor ex);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  aio::awaitable<void> enqueue_event(Event event);
  // The same without a coroutine frame, for callers that are not coroutines.
  void put(Event event);

  // The next event; nothing once the queue is closed and empty. Cancellable.
  aio::awaitable<std::optional<Event>> dequeue_event();
  // The next event when one is queued now.
  std::optional<Event> try_dequeue_event();

  std::shared_ptr<EventQueue> tap();
  void close();
  bool is_closed() const;

  // On the queue's executor (see above). Holding again is holding still.
  void hold();
  void release();
  // Whether an event waits to be taken.
  bool has_events() const;

 private:
  // The first event, taken off under the lock.
  std::optional<Event> take_first();

  mutable std::mutex mutex_;
  std::deque<Event> items_;
  std::vector<std::weak_ptr<EventQueue>> children_;
  bool closed_ = false;
  bool held_ = false;
  bool woken_while_held_ = false;  // a put or a close came while held
  std::uint64_t holds_ = 0;        // tells a fallback release its own hold
  aio::executor ex_;
  aio::WakeSignal ready_;
};

}  // namespace tarn_agents::a2a
