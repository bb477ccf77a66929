#include "tarn_agents/platform/tarn_core/event_emitter.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::tarn_core {

EventEmitter::EventEmitter(std::vector<EventHandlerPtr> handlers) : handlers_(std::move(handlers)) {
  for (const auto& handler : handlers_) {
    if (!handler) throw common::ValueError("EventEmitter handlers must not be null");
  }
}

void EventEmitter::emit(boost::json::value value, EventType type, EventLevel level) {
  emit(Event{std::move(value), type, level});
}

void EventEmitter::emit(const Event& event) {
  if (closed_.load()) return;
  for (const auto& handler : handlers_) handler->handle(event);
}

aio::awaitable<void> EventEmitter::close() {
  close_now();
  co_return;
}

void EventEmitter::close_now() noexcept {
  if (closed_.exchange(true)) return;
  for (const auto& handler : handlers_) handler->close();
}

}  // namespace tarn_agents::tarn_core
