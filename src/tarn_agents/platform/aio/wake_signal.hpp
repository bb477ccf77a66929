#pragma once
// WakeSignal: wakes coroutines that wait for "something changed", resuming a
// waiter in place when the notifier already runs on the waiter's loop thread.
//
//   co_await signal.wait();   // the waiter (cancellable: operation_aborted)
//   signal.notify();          // any thread: wakes the oldest waiter
//   signal.notify_all();      // wakes every waiter
//
// A notification given while nobody waits is kept (one at most) and taken by
// the next wait at once. Like a channel used as a signal, it only wakes: the
// state it guards says what happened.
//
// Why in place: a wake-up posted to the loop runs after everything already
// queued there, so each hop of an item through a chain of coroutines (a
// queue, a reader, a writer) waits behind the loop's other work; resumed in
// place, the item reaches the end of the chain before the notifier goes on.
// Only a plain io_context executor running on the calling thread is resumed
// in place, and only a few levels deep; anything else (another thread, a
// strand, a deep chain) is posted as a channel would. A cancelled waiter is
// always posted. A waiter still parked when its loop is destroyed is
// destroyed with it (its coroutine with it), as a channel's would be.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarn_agents::aio {

namespace detail {
class ParkedWaiters;
}  // namespace detail

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal();

  // Completes when notified; throws operation_aborted when cancelled.
  auto wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [this](auto handler) { park(std::move(handler)); }, use_awaitable);
  }

  // `in_place` false: the waiter is always resumed through its loop (for a
  // notifier that must not be re-entered, such as a callback of a library
  // that forbids calls back into it).
  void notify(bool in_place = true);
  void notify_all();
  // Drops a notification that no wait took.
  void reset();

 private:
  friend class detail::ParkedWaiters;

  struct Waiter {
    virtual ~Waiter();  // leaves its loop's list of parked waiters
    // Runs the waiter here and now.
    virtual void resume(boost::system::error_code ec) = 0;
    // Queues the waiter's resumption on its executor.
    virtual void post(boost::system::error_code ec) = 0;
    executor ex;  // the waiter's
    std::uint64_t id = 0;
    WakeSignal* owner = nullptr;
    // The list of its loop's parked waiters it is in, and its neighbours.
    detail::ParkedWaiters* parked_in = nullptr;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
  };
  template <class Handler>
  struct WaiterOf;

  template <class Handler>
  void park(Handler handler);
  // Enters `waiter` in its loop's list of parked waiters.
  void register_parked(Waiter& waiter);
  // Takes `waiter` out of the list, if it is still there.
  std::unique_ptr<Waiter> take(Waiter* waiter);
  void cancel(std::uint64_t id);
  // Wakes `waiter` (taken out of the list), in place when it may be.
  static void wake(std::unique_ptr<Waiter> waiter, bool in_place = true);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Waiter>> waiters_;  // oldest first
  std::uint64_t next_id_ = 0;
  bool pending_ = false;
};

namespace detail {
// Whether `ex` is a plain io_context executor whose loop runs on this thread.
bool loop_runs_here(const executor& ex) noexcept;
}  // namespace detail

template <class Handler>
struct WakeSignal::WaiterOf final : Waiter {
  explicit WaiterOf(Handler h) : handler(std::move(h)) { ex = asio::get_associated_executor(handler); }
  void resume(boost::system::error_code ec) override { std::move(handler)(ec); }
  void post(boost::system::error_code ec) override {
    asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }
  Handler handler;
};

template <class Handler>
void WakeSignal::park(Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto waiter = std::make_unique<WaiterOf<Handler>>(std::move(handler));
  register_parked(*waiter);
  std::unique_lock lock(mutex_);
  if (pending_) {
    pending_ = false;
    lock.unlock();
    // Taken at once, as a dispatch would: the waiter goes on without a trip
    // through its loop.
    waiter->resume({});
    return;
  }
  const std::uint64_t id = waiter->id = ++next_id_;
  waiters_.push_back(std::move(waiter));
  // Under the lock: no notifier (on another thread of a pool) resumes the
  // waiter before its slot is set. The slot is cleared by the handler itself
  // when it is resumed.
  if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type) { cancel(id); });
}

}  // namespace tarn_agents::aio
