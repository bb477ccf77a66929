#include "tarn_agents/platform/aio/worker_thread.hpp"

#include <algorithm>

namespace tarn_agents::aio {

namespace {
// The threads that wait for this one (null on a thread no one started as a
// worker): those of the WaitedForBy on the worker's stack. A plain pointer,
// since exit() ends the calling thread's thread_local objects before the
// statics whose destructors ask (the blocking pool), and leaves the stack.
thread_local const std::vector<std::thread::id>* waiting_threads = nullptr;
}  // namespace

bool waits_for_this_thread(std::thread::id thread) noexcept {
  if (thread == std::this_thread::get_id()) return true;
  return waiting_threads != nullptr &&
         std::find(waiting_threads->begin(), waiting_threads->end(), thread) != waiting_threads->end();
}

namespace detail {

std::vector<std::thread::id> waiting_for_new_worker() {
  std::vector<std::thread::id> waiting;
  if (waiting_threads != nullptr) waiting = *waiting_threads;
  waiting.push_back(std::this_thread::get_id());
  return waiting;
}

WaitedForBy::WaitedForBy(std::vector<std::thread::id> waiting) noexcept
    : waiting_(std::move(waiting)), previous_(std::exchange(waiting_threads, &waiting_)) {}

WaitedForBy::~WaitedForBy() { waiting_threads = previous_; }

}  // namespace detail
}  // namespace tarn_agents::aio
