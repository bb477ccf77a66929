#include "tarn_agents/platform/aio/run.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <chrono>
#include <mutex>
#include <type_traits>

namespace tarn_agents::aio {

namespace {
thread_local bool inside_loop = false;
thread_local asio::io_context* marked_loop = nullptr;

// The named loops, which loop threads and the trim on the pool use while the
// process exits: built before any code runs and never destroyed, as exit()
// runs no destructor for them.
constinit std::mutex named_loops_mutex;
constinit LoopMarker* named_loops = nullptr;  // the newest marker that names a loop
static_assert(std::is_trivially_destructible_v<std::mutex>);
}  // namespace

bool in_library_loop() noexcept { return inside_loop; }
asio::io_context* current_loop() noexcept { return marked_loop; }

LoopMarker::LoopMarker(asio::io_context* loop) noexcept
    : previous_(inside_loop), previous_loop_(marked_loop), loop_(loop) {
  inside_loop = true;
  marked_loop = loop;
  if (!loop_) return;
  std::lock_guard lock(named_loops_mutex);
  after_ = named_loops;
  if (after_) after_->before_ = this;
  named_loops = this;
}

LoopMarker::~LoopMarker() {
  inside_loop = previous_;
  marked_loop = previous_loop_;
  if (!loop_) return;
  std::lock_guard lock(named_loops_mutex);
  if (before_) {
    before_->after_ = after_;
  } else {
    named_loops = after_;
  }
  if (after_) after_->before_ = before_;
}



namespace detail {

// Under the lock, every marker listed still names a loop whose io_context
// lives (the marker is made and dropped within the loop's run).
void post_to_each_named_loop(void (*work)()) {
  std::lock_guard lock(named_loops_mutex);
  for (LoopMarker* marker = named_loops; marker; marker = marker->after_) asio::post(*marker->loop_, work);
}

void throw_loop_stopped() {
  throw common::RuntimeError("run_blocking: the event loop stopped before the coroutine finished");
}

void serve_until(asio::io_context* loop, const std::atomic<bool>& done) {
  // Handlers of the strand the caller holds stay queued until it returns;
  // everything else on the loop runs here meanwhile.
  while (!done.load()) {
    if (loop == nullptr || loop->stopped()) return;
    loop->run_one_for(std::chrono::milliseconds(10));
  }
}

void StoppableLoop::publish(asio::io_context* loop) {
  std::lock_guard lock(mutex_);
  loop_ = loop;
  if (stop_requested_) loop_->stop();
}

void StoppableLoop::withdraw() noexcept {
  std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

void StoppableLoop::stop() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
  if (loop_ != nullptr) loop_->stop();
}

}  // namespace detail
}  // namespace tarn_agents::aio
