#pragma once
// StreamEventHandler: buffers the events it receives and hands them out, as
// JSON texts ({"type", "level", "value"}), through an asynchronous stream.
// The stream delivers every event in emission order and ends once the handler
// is closed and everything received before the close has been delivered.
// Events may be emitted from any thread; the stream's consumer is woken on its
// own executor, also when several threads run that executor.

#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/tarn_core/event_handler.hpp"

#include <deque>
#include <mutex>
#include <vector>

namespace tarn_agents::tarn_core {

class StreamEventHandler : public EventHandler,
                           public std::enable_shared_from_this<StreamEventHandler> {
 public:
  explicit StreamEventHandler(std::string name = "StreamEventHandler");
  static std::shared_ptr<StreamEventHandler> create(std::string name = "StreamEventHandler") {
    return std::make_shared<StreamEventHandler>(std::move(name));
  }

  void handle(const Event& event) override;
  void close() noexcept override;

  // The buffered and future events. Meant for one consumer; when several
  // streams read one handler, each event goes to one of them.
  aio::AsyncGenerator<std::string> stream();

 private:
  struct Waiter;
  // Marks every parked consumer as woken and hands them over for signalling.
  std::vector<std::shared_ptr<Waiter>> take_waiters_locked();
  static void signal_all(const std::vector<std::shared_ptr<Waiter>>& waiters) noexcept;
  aio::awaitable<void> produce(aio::Yield<std::string> yield);

  std::mutex mutex_;
  std::deque<std::string> items_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tarn_agents::tarn_core
