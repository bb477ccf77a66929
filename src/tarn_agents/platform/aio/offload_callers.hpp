#pragma once
// The callers that await blocking work (aio::offload, thread_pool.hpp) on one
// execution context, and what the pool thread of each call needs to reach
// its caller safely.
//
// Asio's rule: an execution context must outlive every operation that will
// complete on it, and destroys, when it is destroyed, the handlers it still
// holds. A blocking call is held by the pool, not by its caller's context,
// and cannot be interrupted: it may end after that context was stopped and
// destroyed (a server destroyed after its stop gave up on a handler, an
// agent's own loop destroyed while its tool runs). So each context that has
// offloaded keeps a registry (a service of the context) of the calls whose
// callers wait there. A call ends by taking its caller's handler out of the
// registry, under the registry's lock, and handing it to the caller's
// executor with the result; once the context is being destroyed (the
// service's shutdown, run before the context's services are freed), the
// registry is closed and destroys the handlers still in it, on the
// destroying thread, as Asio destroys its own pending operations: the
// awaiting coroutines are destroyed with the context. A call that ends
// later finds the registry closed and drops its result on its pool thread.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace tarn_agents::aio::detail {

class OffloadCallers;

// One blocking call: its work, and its caller's handler while the caller
// waits. Owned by two shares: the pool's job, and the caller's registry
// while the call is in it. The last share to go frees the call (and the
// work with it, on whichever thread that is: a pool thread, or the thread
// that destroys the caller's context).
class PendingOffload {
 public:
  PendingOffload(const PendingOffload&) = delete;
  PendingOffload& operator=(const PendingOffload&) = delete;

  // On the caller's thread: enters the call in its caller's registry and
  // hands it to the pool.
  void start();
  // On a pool thread: runs the work, then hands the outcome to the caller
  // if its context still lives, else drops it.
  virtual void run() noexcept = 0;
  // The pool refused the call, the process exiting: the caller gets
  // refused_at_exit() as the call's failure.
  virtual void refuse() noexcept = 0;
  // The pool dropped the call without running it (the job could not be
  // posted to it):
  // the caller is dropped as its context would drop it.
  virtual void abandon() noexcept = 0;

 protected:
  explicit PendingOffload(std::shared_ptr<OffloadCallers> callers) noexcept : callers_(std::move(callers)) {}
  virtual ~PendingOffload() = default;

  // Destroys the caller's handler and releases its hold on the context
  // (outstanding work), on a thread where the context still lives.
  virtual void drop_caller() noexcept = 0;
  // Gives up `shares` of the call's two shares.
  void release(int shares) noexcept {
    if (shares_.fetch_sub(shares, std::memory_order_acq_rel) == shares) delete this;
  }

  std::shared_ptr<OffloadCallers> callers_;

 private:
  friend class OffloadCallers;
  PendingOffload* prev_ = nullptr;
  PendingOffload* next_ = nullptr;
  std::atomic<int> shares_{2};
};

// The calls whose callers wait on one execution context. Shared by its
// service and by the calls, so a call that ends after the context can still
// find it closed.
class OffloadCallers {
 public:
  // Enters a waiting call; false once the context is being destroyed.
  bool add(PendingOffload* call) noexcept;
  // While the context lives: takes `call` out and runs `complete` under the
  // lock (the context cannot end meanwhile), then true. False once the
  // context is being destroyed: its handler was, or is being, destroyed
  // there.
  template <class Complete>
  bool take(PendingOffload* call, Complete&& complete) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    unlink(call);
    complete();
    return true;
  }
  // The context is being destroyed: closes the registry and destroys the
  // handlers still in it, on the calling thread.
  void close() noexcept;

 private:
  void unlink(PendingOffload* call) noexcept;

  std::mutex mutex_;
  bool open_ = true;
  PendingOffload* first_ = nullptr;
};

// What a call refused at exit fails with (blocking_pool.hpp).
std::exception_ptr refused_at_exit() noexcept;

// The registry of `context` (made by its first call).
std::shared_ptr<OffloadCallers> offload_callers(asio::execution_context& context);

}  // namespace tarn_agents::aio::detail
