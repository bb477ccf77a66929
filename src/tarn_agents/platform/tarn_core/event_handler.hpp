#pragma once
// The receiving end of an EventEmitter. Handlers are called from whatever
// thread emits, so implementations must be safe to call concurrently.

#include "tarn_agents/platform/tarn_core/event.hpp"

#include <memory>
#include <string>

namespace tarn_agents::tarn_core {

class EventHandler {
 public:
  explicit EventHandler(std::string name) : name_(std::move(name)) {}
  virtual ~EventHandler() = default;
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  const std::string& name() const noexcept { return name_; }

  virtual void handle(const Event& event) = 0;
  // No more events follow. Called once per close of the emitter; a handler
  // must accept repeated calls.
  virtual void close() noexcept {}

 private:
  std::string name_;
};

using EventHandlerPtr = std::shared_ptr<EventHandler>;

}  // namespace tarn_agents::tarn_core
