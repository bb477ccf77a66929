#pragma once
// EventEmitter: forwards every emitted event to each of its handlers, in
// handler order. Emitting is synchronous and safe from any thread; events
// emitted after close() are dropped.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/tarn_core/event_handler.hpp"

#include <atomic>
#include <vector>

namespace tarn_agents::tarn_core {

class EventEmitter {
 public:
  explicit EventEmitter(std::vector<EventHandlerPtr> handlers = {});
  EventEmitter(const EventEmitter&) = delete;
  EventEmitter& operator=(const EventEmitter&) = delete;

  const std::vector<EventHandlerPtr>& handlers() const noexcept { return handlers_; }

  void emit(boost::json::value value, EventType type = EventType::RESPONSE,
            EventLevel level = EventLevel::INFO);
  void emit(const Event& event);

  // Closes every handler; later calls do nothing. The awaitable form is what
  // coroutines use; close_now() serves clean-up code that cannot await.
  aio::awaitable<void> close();
  void close_now() noexcept;
  bool closed() const noexcept { return closed_.load(); }

 private:
  std::vector<EventHandlerPtr> handlers_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarn_agents::tarn_core
