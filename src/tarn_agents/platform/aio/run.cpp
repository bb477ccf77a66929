#include "tarn_agents/platform/aio/run.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <chrono>

namespace tarn_agents::aio {

namespace {
thread_local bool inside_loop = false;
thread_local asio::io_context* marked_loop = nullptr;
}  // namespace

bool in_library_loop() noexcept { return inside_loop; }
asio::io_context* current_loop() noexcept { return marked_loop; }

LoopMarker::LoopMarker(asio::io_context* loop) noexcept
    : previous_(inside_loop), previous_loop_(marked_loop) {
  inside_loop = true;
  marked_loop = loop;
}

LoopMarker::~LoopMarker() {
  inside_loop = previous_;
  marked_loop = previous_loop_;
}

namespace detail {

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
