#include "tarn_agents/platform/aio/worker_thread.hpp"

#include <algorithm>

namespace tarn_agents::aio {

namespace {
// The threads that wait for this one (empty on a thread no one started as a
// worker). Set for a worker's whole run, so read only by its own thread.
thread_local std::vector<std::thread::id> waiting_threads;
}  // namespace

bool waits_for_this_thread(std::thread::id thread) noexcept {
  return thread == std::this_thread::get_id() ||
         std::find(waiting_threads.begin(), waiting_threads.end(), thread) != waiting_threads.end();
}

namespace detail {

std::vector<std::thread::id> waiting_for_new_worker() {
  std::vector<std::thread::id> waiting = waiting_threads;
  waiting.push_back(std::this_thread::get_id());
  return waiting;
}

WaitedForBy::WaitedForBy(std::vector<std::thread::id> waiting) noexcept
    : previous_(std::exchange(waiting_threads, std::move(waiting))) {}

WaitedForBy::~WaitedForBy() { waiting_threads = std::move(previous_); }

}  // namespace detail
}  // namespace tarn_agents::aio
