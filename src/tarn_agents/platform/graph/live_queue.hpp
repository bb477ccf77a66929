#pragma once
// LiveQueue: records written while a step runs (by the node or by tasks it
// spawned, from any thread), waiting to be streamed. The run's streaming
// coroutine waits on it; a write wakes it on the run's executor.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>

#include <any>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tarn_agents::graph::detail {

class LiveQueue : public std::enable_shared_from_this<LiveQueue> {
 public:
  explicit LiveQueue(aio::executor ex) : ex_(ex), signal_(ex, 1) {}

  // Any thread.
  void push(std::any record) {
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(record));
    }
    if (!wake_posted_.exchange(true)) {
      boost::asio::post(ex_, [self = shared_from_this()] {
        self->wake_posted_ = false;
        self->wake();
      });
    }
  }

  std::optional<std::any> pop() {
    std::lock_guard lock(mutex_);
    if (records_.empty()) return std::nullopt;
    std::any out = std::move(records_.front());
    records_.pop_front();
    return out;
  }

  // On the run's executor: ends a pending `wait`, or makes the next one return
  // at once. The flag, not the channel, keeps a wake-up nobody waited for: in
  // Boost 1.81 a channel whose receive was cancelled refuses try_send until
  // the next receive waits, so the signal alone would be lost.
  void wake() {
    woken_ = true;
    signal_.try_send(boost::system::error_code{});
  }

  // On the run's executor: until the next `push` or `wake` (at once when one
  // came since the last wait returned).
  aio::awaitable<void> wait() {
    if (!woken_) co_await signal_.async_receive(aio::use_awaitable);
    consume_wake();
  }

  // Like `wait`, but never throws (used while cleaning up after a cancellation).
  aio::awaitable<void> wait_quietly() {
    boost::system::error_code ec;
    if (!woken_) co_await signal_.async_receive(boost::asio::redirect_error(aio::use_awaitable, ec));
    if (!ec) consume_wake();
  }

 private:
  // A wait that returned has seen every wake-up before it: the flag is reset
  // and a signal the channel still holds is dropped.
  void consume_wake() {
    woken_ = false;
    signal_.try_receive([](boost::system::error_code) {});
  }

  aio::executor ex_;
  boost::asio::experimental::channel<void(boost::system::error_code)> signal_;
  bool woken_ = false;  // on the run's executor only
  std::mutex mutex_;
  std::deque<std::any> records_;
  std::atomic<bool> wake_posted_{false};
};

}  // namespace tarn_agents::graph::detail
