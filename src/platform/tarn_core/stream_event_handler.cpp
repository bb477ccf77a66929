/*
 * Hands events, as JSON text, from callers on any thread to reading coroutines through a queue
 * under one mutex. handle and close change the shared state and take the parked waiters under the
 * lock, then wake them after releasing it; produce takes an item or parks, and looks again after
 * each wake. Items queued before close are still delivered. An item leaves the queue when read, so
 * several readers divide the items between them.
 */
#include "tarn_core/stream_event_handler.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>

namespace tarn_core {

// One parked consumer: a timer on the consumer's executor that never expires
// by itself; a producer wakes it by posting a cancel to that executor.
struct StreamEventHandler::Waiter {
  explicit Waiter(aio::executor ex) : timer(ex, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer timer;
  std::atomic<bool> woken{false};
};

StreamEventHandler::StreamEventHandler(std::string name) : EventHandler(std::move(name)) {}

void StreamEventHandler::handle(const Event& event) {
  // Serialised before locking, so a large event does not hold up the other users of the queue.
  auto text = event.to_json_text();
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(text));
    waiters.swap(waiters_);
  }
  wake_all(std::move(waiters));
}

void StreamEventHandler::close() noexcept {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiters.swap(waiters_);
  }
  wake_all(std::move(waiters));
}

void StreamEventHandler::wake_all(std::vector<std::shared_ptr<Waiter>> waiters) noexcept {
  for (auto& waiter : waiters) {
    // The timer may only be touched from its own executor, hence the post; the captured pointer
    // keeps the waiter alive until then.
    boost::asio::post(waiter->timer.get_executor(), [waiter] {
      waiter->woken.store(true);
      waiter->timer.cancel();
    });
  }
}

aio::AsyncGenerator<std::string> StreamEventHandler::stream() {
  // The generator keeps the handler alive while it is being read.
  auto self = shared_from_this();
  return aio::AsyncGenerator<std::string>(
      [self](aio::Yield<std::string> yield) { return self->produce(std::move(yield)); });
}

aio::awaitable<void> StreamEventHandler::produce(aio::Yield<std::string> yield) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    std::optional<std::string> item;
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!items_.empty()) {
        item.emplace(std::move(items_.front()));
        items_.pop_front();
      } else if (closed_) {
        co_return;
      } else {
        // Registered under the same lock that found the queue empty, so no producer can slip in
        // between and leave this reader asleep.
        waiter = std::make_shared<Waiter>(ex);
        waiters_.push_back(waiter);
      }
    }
    if (item) {
      co_await yield(std::move(*item));
      continue;
    }
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(boost::asio::redirect_error(aio::use_awaitable, ec));
    // The wait ends through a cancelled timer in both cases, so the flag, not the error code,
    // tells a wake from a cancellation.
    if (!waiter->woken.load()) {
      // Cancelled while parked: withdraw the waiter before unwinding.
      std::lock_guard lock(mutex_);
      std::erase(waiters_, waiter);
      throw aio::Cancelled();
    }
  }
}

}  // namespace tarn_core
