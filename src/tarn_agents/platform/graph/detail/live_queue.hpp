#pragma once
// LiveQueue: records written while a step runs (by the node or by tasks it
// spawned, from any thread), waiting to be streamed. A write wakes the
// stream's reader on the run's executor.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/post.hpp>

#include <any>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarn_agents::graph::detail {

class LiveQueue : public std::enable_shared_from_this<LiveQueue> {
 public:
  // `wake` runs on `ex` after writes (one call for writes close together).
  LiveQueue(aio::executor ex, std::function<void()> wake) : ex_(ex), wake_(std::move(wake)) {}

  // Any thread.
  void push(std::any record) {
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(record));
      waiting_.store(records_.size() - head_, std::memory_order_release);
    }
    if (!wake_posted_.exchange(true)) {
      boost::asio::post(ex_, [self = shared_from_this()] {
        self->wake_posted_ = false;
        if (self->wake_) self->wake_();
      });
    }
  }

  std::optional<std::any> pop() {
    // Most steps write nothing: an empty queue is seen without the lock, and
    // without a call.
    if (waiting_.load(std::memory_order_acquire) == 0) return std::nullopt;
    return pop_waiting();
  }

  // On the run's executor, when the run ends: later writes wake no one.
  void detach() { wake_ = nullptr; }

 private:
  [[gnu::noinline]] std::optional<std::any> pop_waiting() {
    std::lock_guard lock(mutex_);
    if (head_ == records_.size()) return std::nullopt;
    std::any out = std::move(records_[head_++]);
    if (head_ == records_.size()) {
      // Drained: the storage is kept for the next step's records.
      records_.clear();
      head_ = 0;
    } else if (head_ >= COMPACT_AFTER && 2 * head_ >= records_.size()) {
      // A writer that keeps a few records waiting never lets the queue drain:
      // the taken ones are dropped here, so the storage stays bounded.
      records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    waiting_.store(records_.size() - head_, std::memory_order_release);
    return out;
  }

  aio::executor ex_;
  std::function<void()> wake_;  // on the run's executor only
  std::mutex mutex_;
  static constexpr std::size_t COMPACT_AFTER = 64;
  // The records not yet taken are those from `head_` on. (A vector rather
  // than a deque: a run that writes nothing allocates nothing.)
  std::vector<std::any> records_;
  std::size_t head_ = 0;
  std::atomic<std::size_t> waiting_{0};  // records not yet taken, for reading without the lock
  std::atomic<bool> wake_posted_{false};
};

}  // namespace tarn_agents::graph::detail
