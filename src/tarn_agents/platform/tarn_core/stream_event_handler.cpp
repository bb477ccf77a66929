#include "tarn_agents/platform/tarn_core/stream_event_handler.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <utility>

namespace tarn_agents::tarn_core {

// One parked consumer. The signal is a thread-safe channel holding one
// wake-up, so a wake sent before the consumer starts waiting is kept, and
// producers on any thread never touch an object the consumer is using.
// `woken` is guarded by the handler's mutex.
struct StreamEventHandler::Waiter {
  explicit Waiter(aio::executor ex) : signal(ex, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
  bool woken = false;
};

StreamEventHandler::StreamEventHandler(std::string name) : EventHandler(std::move(name)) {}

void StreamEventHandler::handle(const Event& event) {
  auto text = event.to_json_text();
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(text));
    waiters = take_waiters_locked();
  }
  signal_all(waiters);
}

void StreamEventHandler::close() noexcept {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiters = take_waiters_locked();
  }
  signal_all(waiters);
}

std::vector<std::shared_ptr<StreamEventHandler::Waiter>> StreamEventHandler::take_waiters_locked() {
  for (auto& waiter : waiters_) waiter->woken = true;
  return std::exchange(waiters_, {});
}

void StreamEventHandler::signal_all(const std::vector<std::shared_ptr<Waiter>>& waiters) noexcept {
  // A full signal already holds a wake-up; one is enough.
  for (const auto& waiter : waiters) waiter->signal.try_send(boost::system::error_code{});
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
        waiter = std::make_shared<Waiter>(ex);
        waiters_.push_back(waiter);
      }
    }
    if (item) {
      co_await yield(std::move(*item));
      continue;
    }
    boost::system::error_code ec;
    co_await waiter->signal.async_receive(boost::asio::redirect_error(aio::use_awaitable, ec));
    if (!ec) continue;
    // Cancelled while parked: withdraw the waiter before unwinding, unless a
    // wake came at the same time (then the loop takes what it announced).
    std::lock_guard lock(mutex_);
    if (waiter->woken) continue;
    std::erase(waiters_, waiter);
    throw aio::Cancelled();
  }
}

}  // namespace tarn_agents::tarn_core
