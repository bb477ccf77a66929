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
  // Defined in the .cpp: inline, its Asio initiation (a coroutine, which
  // GCC emits wherever it is instantiated) was compiled into every file that
  // includes this header.
  awaitable<void> wait();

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

}  // namespace tarn_agents::aio
