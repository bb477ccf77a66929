#include "tarn_agents/platform/aio/worker_thread.hpp"

#include <algorithm>
#include <atomic>

namespace tarn_agents::aio {

class ThreadMark {
 public:
  explicit ThreadMark(std::thread::id id) noexcept : id_(id) {}
  bool running() const noexcept { return running_.load(std::memory_order_acquire); }
  // Whether this is a running thread with the id `id`.
  bool runs_as(std::thread::id id) const noexcept { return running() && id_ == id; }
  void ended() noexcept { running_.store(false, std::memory_order_release); }

 private:
  const std::thread::id id_;
  std::atomic<bool> running_{true};
};

namespace {

// The calling thread's mark. Its holder marks the thread ended when the
// thread's thread_local objects end, before a later thread can have its id.
// The plain pointer stays for the statics that exit() destroys after them (a
// static server destroyed on this thread still knows it); by then it matches
// only a mark that has ended, which a later thread's never has.
struct OwnMark {
  std::shared_ptr<ThreadMark> mark;
  ~OwnMark();
};
thread_local const ThreadMark* own_mark = nullptr;
thread_local bool own_mark_ended = false;
thread_local OwnMark own_mark_holder;

OwnMark::~OwnMark() {
  own_mark_ended = true;
  if (mark) mark->ended();
}

bool is_own(const ThreadMark& thread) noexcept {
  return &thread == own_mark && (!own_mark_ended || !thread.running());
}

// The threads that wait for this one (null on a thread no one started as a
// worker): those of the WaitedForBy on the worker's stack. A plain pointer,
// since exit() ends the calling thread's thread_local objects before the
// statics whose destructors ask (a static server), and leaves the stack.
thread_local const detail::ThreadMarks* waiting_threads = nullptr;

}  // namespace

std::shared_ptr<const ThreadMark> this_thread_mark() {
  // After its thread_local objects ended (exit() on this thread), a mark
  // that no one will find again.
  if (own_mark_ended) return std::make_shared<ThreadMark>(std::this_thread::get_id());
  if (!own_mark_holder.mark) {
    own_mark_holder.mark = std::make_shared<ThreadMark>(std::this_thread::get_id());
    own_mark = own_mark_holder.mark.get();
  }
  return own_mark_holder.mark;
}

bool waits_for_this_thread(const ThreadMark& thread) noexcept {
  if (is_own(thread)) return true;
  return waiting_threads != nullptr &&
         std::any_of(waiting_threads->begin(), waiting_threads->end(),
                     [&](const std::shared_ptr<const ThreadMark>& waiting) { return waiting.get() == &thread; });
}

bool waits_for_this_thread(std::thread::id thread) noexcept {
  if (thread == std::this_thread::get_id()) return true;
  return waiting_threads != nullptr &&
         std::any_of(waiting_threads->begin(), waiting_threads->end(),
                     [&](const std::shared_ptr<const ThreadMark>& waiting) { return waiting->runs_as(thread); });
}

namespace detail {

ThreadMarks waiting_for_new_worker() {
  ThreadMarks waiting;
  if (waiting_threads != nullptr) waiting = *waiting_threads;
  waiting.push_back(this_thread_mark());
  return waiting;
}

WaitedForBy::WaitedForBy(ThreadMarks waiting) noexcept
    : waiting_(std::move(waiting)), previous_(std::exchange(waiting_threads, &waiting_)) {}

WaitedForBy::~WaitedForBy() { waiting_threads = previous_; }

}  // namespace detail
}  // namespace tarn_agents::aio
