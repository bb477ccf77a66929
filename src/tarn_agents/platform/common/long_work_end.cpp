#include "tarn_agents/platform/common/long_work_end.hpp"

#include <atomic>

namespace tarn_agents::common {

namespace {

constinit std::atomic<bool> asked{false};
// Trivially destructible: still readable while the exit destroys statics.
constinit thread_local bool exiting_thread = false;

}  // namespace

bool long_work_should_end() noexcept { return asked.load(std::memory_order_relaxed) && !exiting_thread; }

void ask_long_work_to_end() noexcept {
  exiting_thread = true;
  asked.store(true);
}

}  // namespace tarn_agents::common
