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
// loop is that starter, the blocking pool at exit()) can tell that waiting
// for one of those threads would wait for itself (waits_for_this_thread).

#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace tarn_agents::aio {

// True when `thread` is the calling thread, or a thread that waits for it:
// the starter of this worker, its own starter when it is a worker too, and
// so on. Joining `thread` here, or waiting for work that only it can do,
// would never end.
bool waits_for_this_thread(std::thread::id thread) noexcept;

namespace detail {
// The threads that will wait for a worker the calling thread starts: those
// that wait for the calling thread, and itself.
std::vector<std::thread::id> waiting_for_new_worker();

// Makes `waiting` the threads that wait for the calling thread, for the
// scope's lifetime (the worker's whole run).
class WaitedForBy {
 public:
  explicit WaitedForBy(std::vector<std::thread::id> waiting) noexcept;
  ~WaitedForBy();
  WaitedForBy(const WaitedForBy&) = delete;
  WaitedForBy& operator=(const WaitedForBy&) = delete;

 private:
  std::vector<std::thread::id> waiting_;
  const std::vector<std::thread::id>* previous_;
};
}  // namespace detail

// Starts a thread that runs `fn` under the caller's ambient value; the
// caller joins it.
template <class F>
std::thread start_worker(F fn) {
  return std::thread([fn = std::move(fn), ambient = thread_ambient(),
                      waiting = detail::waiting_for_new_worker()]() mutable {
    detail::WaitedForBy waited_for(std::move(waiting));
    AmbientScope scope(std::move(ambient));
    fn();
  });
}

}  // namespace tarn_agents::aio
