#pragma once
// A bounded queue drained by one worker thread, so that reports leave the
// caller's path at once. Items beyond the capacity are dropped and counted;
// the worker hands them to the sink in batches of at most `max_batch`, as
// soon as they arrive or, with a `gather` time, once a batch is full or the
// first item waited that long (fewer, larger deliveries). `flush` waits, up to a time limit, until everything
// queued so far has been handed over; the destructor flushes with the close
// limit and ends the thread.
//
//   BatchWorker<std::string> worker({.capacity = 100}, [](std::vector<std::string> batch) { send(batch); });
//   if (!worker.offer(text)) ...;   // dropped: the queue was full
//   worker.flush(std::chrono::seconds(2));

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarn_agents::ordo_core {

struct BatchWorkerOptions {
  std::size_t capacity = 1000;
  std::size_t max_batch = 64;
  // How long a batch that is not full waits for more items; a flush or
  // close cuts the wait short.
  std::chrono::milliseconds gather{0};
  // How long the destructor waits for the queue to drain.
  std::chrono::milliseconds close_timeout = std::chrono::seconds(2);
};

template <class T>
class BatchWorker {
 public:
  // The sink runs on the worker thread; whatever it throws is swallowed.
  using Sink = std::function<void(std::vector<T>)>;

  BatchWorker(BatchWorkerOptions options, Sink sink)
      : options_(options), sink_(std::move(sink)), thread_([this] { loop(); }) {}

  ~BatchWorker() { close(options_.close_timeout); }

  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;

  // Queues the item; false (and counted as dropped) when the queue is full
  // or closed. Never blocks on the sink.
  bool offer(T item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || queue_.size() >= options_.capacity) {
        ++dropped_;
        return false;
      }
      queue_.push_back(std::move(item));
      ++offered_;
      // The worker waits only for a first item or for a full batch; it looks
      // at the queue again after each delivery.
      wake = queue_.size() == 1 || queue_.size() == std::max<std::size_t>(options_.max_batch, 1);
    }
    if (wake) wake_.notify_one();
    return true;
  }

  // Waits until every item offered before the call was handed to the sink
  // (and the sink returned), or the time limit passed; true when drained.
  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto target = offered_;
    if (done_ >= target) return true;
    ++flushing_;
    wake_.notify_all();
    const bool drained = drained_.wait_for(lock, timeout, [&] { return done_ >= target; });
    --flushing_;
    return drained;
  }

  // Flushes, then stops the worker; items still queued after the limit are
  // dropped and counted. Further offers are refused. Idempotent.
  void close(std::chrono::milliseconds timeout) {
    flush(timeout);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      dropped_ += queue_.size();
      queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::uint64_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closed
      const std::size_t most = std::max<std::size_t>(options_.max_batch, 1);
      if (options_.gather.count() > 0 && queue_.size() < most)
        wake_.wait_for(lock, options_.gather, [&] { return closed_ || flushing_ > 0 || queue_.size() >= most; });
      if (queue_.empty()) continue;  // closed meanwhile: the close dropped them
      std::vector<T> batch;
      const std::size_t n = std::min(queue_.size(), most);
      batch.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      lock.unlock();
      try {
        sink_(std::move(batch));
      } catch (...) {
        // A failed delivery loses the batch, never the worker.
      }
      lock.lock();
      done_ += n;
      drained_.notify_all();
    }
  }

  const BatchWorkerOptions options_;
  Sink sink_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<T> queue_;
  std::uint64_t offered_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t dropped_ = 0;
  int flushing_ = 0;  // callers waiting in flush()
  bool closed_ = false;
  std::thread thread_;  // last: starts after everything it uses
};

}  // namespace tarn_agents::ordo_core
