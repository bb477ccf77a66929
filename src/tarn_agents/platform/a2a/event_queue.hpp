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
// can still be taken, then dequeue_event() gives nothing.
//
// tap() makes a child queue that receives every event enqueued here from then
// on and closes with this one: another reader (a resubscribing client) can
// follow the same events without taking them from the first reader.

#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarn_agents::a2a {

class EventQueue {
 public:
  // `ex` is where a waiting reader is woken when it has no executor of its own.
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

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  mutable std::mutex mutex_;
  std::deque<Event> items_;
  std::vector<std::weak_ptr<EventQueue>> children_;
  bool closed_ = false;
  aio::executor ex_;
  Signal ready_;  // holds one wake-up at most
};

}  // namespace tarn_agents::a2a
