#include "tarn_agents/platform/common/long_work_end.hpp"

#include <pthread.h>

#include <atomic>

namespace tarn_agents::common {

namespace {

constinit std::atomic<bool> asked{false};
// Trivially destructible: still readable while the exit destroys statics.
constinit thread_local bool exiting_thread = false;

// A forked child is not exiting, even one forked from an exit handler: its
// long work runs, as its blocking pool serves.
void not_exiting_in_the_child() noexcept {
  exiting_thread = false;
  asked.store(false);
}

[[maybe_unused]] const bool reset_in_forked_children = ::pthread_atfork(nullptr, nullptr, not_exiting_in_the_child) == 0;

}  // namespace

bool long_work_should_end() noexcept { return asked.load(std::memory_order_relaxed) && !exiting_thread; }

void ask_long_work_to_end() noexcept {
  exiting_thread = true;
  asked.store(true);
}

}  // namespace tarn_agents::common
