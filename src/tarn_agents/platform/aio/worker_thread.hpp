#pragma once
// A thread started for work that its starter waits for (joins) before it
// goes on: run_blocking_anywhere's loop, a blocking call's own thread.
//
//   std::thread worker = aio::start_worker([&] { result = work(); });
//   ...
//   worker.join();
//
// The worker runs under its starter's ambient value and knows which threads
// wait for it, so that whatever is stopped or released on it (a server whose
// loop is that starter) can tell that waiting for one of those threads would
// wait for itself (waits_for_this_thread).
//
// A thread is known by its mark (this_thread_mark), not by its id: a worker
// may outlive its starter, and a thread started after the starter ended
// often gets the starter's id. A mark is one object per thread's run,
// compared by identity and kept alive by whoever holds it (the worker holds
// its waiters' marks), so no later thread ever has it. Asked by id, only the
// threads still running count (an ended waiter's id names no one).

#include "tarn_agents/platform/aio/process_end.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace tarn_agents::aio {

// Which thread: see above. Opaque; compared by address.
class ThreadMark;

// The calling thread's mark, made on first use.
std::shared_ptr<const ThreadMark> this_thread_mark();

// True when `thread` is the calling thread, or a thread that waits for it:
// the starter of this worker, its own starter when it is a worker too, and
// so on. Joining `thread` here, or waiting for work that only it can do,
// would never end.
bool waits_for_this_thread(const ThreadMark& thread) noexcept;
// The same for a running thread known by its id (a std::thread's get_id()):
// a waiter that has ended matches no id, even when a later thread has it.
bool waits_for_this_thread(std::thread::id thread) noexcept;

namespace detail {
using ThreadMarks = std::vector<std::shared_ptr<const ThreadMark>>;

// The threads that will wait for a worker the calling thread starts: those
// that wait for the calling thread, and itself.
ThreadMarks waiting_for_new_worker();

// Makes `waiting` the threads that wait for the calling thread, for the
// scope's lifetime (the worker's whole run).
class WaitedForBy {
 public:
  explicit WaitedForBy(ThreadMarks waiting) noexcept;
  ~WaitedForBy();
  WaitedForBy(const WaitedForBy&) = delete;
  WaitedForBy& operator=(const WaitedForBy&) = delete;

 private:
  ThreadMarks waiting_;
  const ThreadMarks* previous_;
};
}  // namespace detail

// Starts a thread that runs `fn` under the caller's ambient value; the
// caller joins it.
template <class F>
std::thread start_worker(F fn) {
  return std::thread([fn = std::move(fn), ambient = thread_ambient(),
                      waiting = detail::waiting_for_new_worker()]() mutable {
    ProcessEndWatch exit_here_ends_the_process;
    detail::WaitedForBy waited_for(std::move(waiting));
    AmbientScope scope(std::move(ambient));
    fn();
  });
}

}  // namespace tarn_agents::aio
