#pragma once
// A bounded queue drained by one worker thread (started by the first offer),
// so that reports leave the caller's path at once. Items beyond the
// capacity are dropped and counted; the worker hands them to the sink in
// batches of at most `max_batch`, as soon as they arrive or, with a
// `gather` time, once a batch is full or the first item waited that long
// (fewer, larger deliveries). `flush` waits, up
// to a time limit, until everything queued so far has been handed over;
// `close` flushes, drops what is left and ends the thread; the destructor
// closes with the close limit.
//
// The worker co-owns its queue and its sink, so the sink may let go of the
// last owner of the worker itself: a close on the worker's own thread (from
// inside the sink) neither waits nor joins; the worker ends once the sink
// returns, with everything it uses still alive. A sink should therefore
// hold what it uses (a shared pointer), not the object that owns the worker.
//
// Used in a forked child, the worker is the child's own: empty, with a
// thread of its own once offered an item; what the parent had queued is
// left to the parent, which delivers it.
//
//   BatchWorker<std::string> worker({.capacity = 100}, [sender](std::vector<std::string> batch) { sender->send(batch); });
//   if (!worker.offer(text)) ...;   // dropped: the queue was full
//   worker.flush(std::chrono::seconds(2));

#include "tarn_agents/platform/aio/forked_child.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
      : sink_(std::move(sink)),
        own_(std::make_shared<Run>(options, sink_, aio::process_generation())),
        current_(own_.get()) {}

  ~BatchWorker() { close(own_->options.close_timeout); }

  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;

  // Queues the item; false (and counted as dropped) when the queue is full
  // or closed. Never blocks on the sink.
  bool offer(T item) {
    Run& s = current();
    bool wake = false;
    {
      std::lock_guard lock(s.mutex);
      if (s.closed || s.queue.size() >= s.options.capacity || !s.started()) {
        ++s.dropped;
        return false;
      }
      s.queue.push_back(std::move(item));
      ++s.offered;
      // The worker waits only for a first item or for a full batch; it looks
      // at the queue again after each delivery.
      wake = s.queue.size() == 1 || s.queue.size() == s.most();
    }
    if (wake) s.wake.notify_one();
    return true;
  }

  // Waits until every item offered before the call was handed to the sink
  // (and the sink returned), or the time limit passed; true when drained.
  // Once closed, or on the worker's own thread (which would wait for
  // itself), it only tells, without waiting.
  bool flush(std::chrono::milliseconds timeout) {
    Run& s = current();
    std::unique_lock lock(s.mutex);
    const auto target = s.offered;
    if (s.done >= target || s.closed || s.on_worker_thread()) return s.done >= target;
    ++s.flushing;
    s.wake.notify_all();
    s.drained.wait_for(lock, timeout, [&] { return s.done >= target || s.closed; });
    --s.flushing;
    return s.done >= target;
  }

  // Flushes, then stops the worker; items still queued after the limit are
  // dropped and counted. Further offers are refused. A close after a close
  // returns at once. On the worker's own thread nothing is waited for: the
  // queue is dropped and the thread ends by itself once the sink returns.
  void close(std::chrono::milliseconds timeout) {
    Run& s = current();
    flush(timeout);  // at once when closed already
    {
      std::lock_guard lock(s.mutex);
      if (s.closed) return;  // closed meanwhile by another caller, who ends the thread
      s.closed = true;
      s.dropped += s.queue.size();
      s.queue.clear();
    }
    s.wake.notify_all();
    s.drained.notify_all();
    // Only the closer touches the thread once closed: no offer starts it.
    if (!s.thread.joinable()) return;
    if (s.on_worker_thread())
      s.thread.detach();  // the thread holds its run until it ends
    else
      s.thread.join();
  }

  std::uint64_t dropped() const {
    Run& s = current();
    std::lock_guard lock(s.mutex);
    return s.dropped;
  }

  std::size_t queued() const {
    Run& s = current();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
  }

  // Whether the caller is the worker thread (inside the sink). In a forked
  // child that has not used the worker yet, no thread is (a thread of the
  // child may have the id the parent's worker had).
  bool on_worker_thread() const noexcept {
    const Run* run = current_.load(std::memory_order_acquire);
    return run->made_in == aio::process_generation() && run->on_worker_thread();
  }

 private:
  // One process's worker: its queue, counters and thread (started by the
  // first offer), co-owned by the thread until it ends. A forked child
  // makes its own on first use (forked_child.hpp): the parent's thread is
  // not in it, and it may have held the parent's lock or waited on its
  // conditions; what the parent had queued is the parent's to deliver.
  struct Run : std::enable_shared_from_this<Run> {
    Run(BatchWorkerOptions o, Sink s, unsigned generation) : options(o), sink(std::move(s)), made_in(generation) {}

    std::size_t most() const { return std::max<std::size_t>(options.max_batch, 1); }

    bool on_worker_thread() const noexcept { return worker_id.load() == std::this_thread::get_id(); }

    // Under the lock: the thread runs, started now if need be.
    bool started() noexcept {
      if (thread.joinable()) return true;
      try {
        thread = std::thread([run = this->shared_from_this()] { run->loop(); });
        worker_id = thread.get_id();
        return true;
      } catch (...) {
        return false;  // no thread for now: the item is dropped, the next offer tries again
      }
    }

    void loop() {
      std::unique_lock lock(mutex);
      for (;;) {
        wake.wait(lock, [&] { return closed || !queue.empty(); });
        if (queue.empty()) return;  // closed
        if (options.gather.count() > 0 && queue.size() < most())
          wake.wait_for(lock, options.gather, [&] { return closed || flushing > 0 || queue.size() >= most(); });
        if (queue.empty()) continue;  // closed meanwhile: the close dropped them
        std::vector<T> batch;
        const std::size_t n = std::min(queue.size(), most());
        batch.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        lock.unlock();
        try {
          sink(std::move(batch));
        } catch (...) {
          // A failed delivery loses the batch, never the worker.
        }
        lock.lock();
        done += n;
        drained.notify_all();
      }
    }

    const BatchWorkerOptions options;
    const Sink sink;
    const unsigned made_in;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<T> queue;
    std::uint64_t offered = 0;
    std::uint64_t done = 0;
    std::uint64_t dropped = 0;
    int flushing = 0;  // callers waiting in flush()
    bool closed = false;
    std::thread thread;
    std::atomic<std::thread::id> worker_id{};
  };

  // This process's run; in a forked child, made by the first use there.
  Run& current() const {
    Run* run = current_.load(std::memory_order_acquire);
    const unsigned generation = aio::process_generation();
    if (run->made_in == generation) return *run;
    aio::LeftToTheParent left;
    auto made = std::make_shared<Run>(run->options, sink_, generation);
    if (!current_.compare_exchange_strong(run, made.get(), std::memory_order_acq_rel)) return *run;
    // Only the thread that made this process's run gets here, once.
    std::move(left).keep(std::exchange(own_, std::move(made)));
    return *current_.load(std::memory_order_acquire);
  }

  const Sink sink_;
  mutable std::shared_ptr<Run> own_;     // owns *current_
  mutable std::atomic<Run*> current_;
};

}  // namespace tarn_agents::ordo_core
