#include "tarn_agents/platform/graph/step_allocator.hpp"

namespace tarn_agents::graph::detail {

#if !defined(TARN_AGENTS_PLAIN_STEP_ALLOCATOR)
namespace {

// Frees the thread's blocks when the thread ends; blocks freed after that go
// straight back to the general allocator.
struct StepCacheRelease {
  ~StepCacheRelease() {
    StepCache& cache = step_cache;
    cache.closed = true;
    for (std::size_t size_class = 0; size_class < StepCache::CLASSES; ++size_class)
      while (cache.count[size_class] != 0) ::operator delete(cache.blocks[size_class][--cache.count[size_class]]);
  }
};

}  // namespace

void arm_step_cache() noexcept {
  thread_local StepCacheRelease release;
  step_cache.armed = true;
}
#endif

}  // namespace tarn_agents::graph::detail
