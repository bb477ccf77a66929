#pragma once
// LiveQueue: records written while a step runs (by the node or by tasks it
// spawned, from any thread), waiting to be streamed. The run's streaming
// coroutine waits on it; a write wakes it on the run's executor.

#include "aio/awaitable.hpp"

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>

#include <any>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace graph::detail {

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
  // at once.
  void wake() { signal_.try_send(boost::system::error_code{}); }

  // On the run's executor: until the next `push` or `wake`.
  aio::awaitable<void> wait() { co_await signal_.async_receive(aio::use_awaitable); }

  // Like `wait`, but never throws (used while cleaning up after a cancellation).
  aio::awaitable<void> wait_quietly() {
    boost::system::error_code ec;
    co_await signal_.async_receive(boost::asio::redirect_error(aio::use_awaitable, ec));
  }

 private:
  aio::executor ex_;
  boost::asio::experimental::channel<void(boost::system::error_code)> signal_;
  std::mutex mutex_;
  std::deque<std::any> records_;
  std::atomic<bool> wake_posted_{false};
};

}  // namespace graph::detail
