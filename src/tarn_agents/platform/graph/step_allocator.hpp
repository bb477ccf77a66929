#pragma once
// StepAllocator: the allocator of the small objects that come and go with
// every step of a graph run (value holders, the slots of states). Freed
// blocks wait in a small per-thread cache, by size, for the next step, so a
// step seldom reaches the general allocator. A sanitized build of the
// library uses the plain allocator, which keeps a use after free visible;
// the build defines TARN_AGENTS_PLAIN_STEP_ALLOCATOR for the library and
// everything that uses it alike, since the choice changes the layout of
// states.

#include <cstddef>
#include <memory>
#include <new>

namespace tarn_agents::graph::detail {

#if defined(TARN_AGENTS_PLAIN_STEP_ALLOCATOR)
template <class T>
using StepAllocator = std::allocator<T>;
#else

// The blocks one thread keeps: up to DEPTH blocks of each size class
// (CLASS_BYTES, 2 * CLASS_BYTES, ...). Plain data, so that reaching it costs
// no initialisation check; the thread's exit frees what it holds.
struct StepCache {
  static constexpr std::size_t CLASS_BYTES = 64;
  static constexpr std::size_t CLASSES = 4;
  static constexpr unsigned DEPTH = 16;
  void* blocks[CLASSES][DEPTH];
  unsigned count[CLASSES];
  bool armed;   // the thread's exit will free the blocks
  bool closed;  // the thread is exiting: blocks go back to the general allocator
};
inline thread_local StepCache step_cache{};

// Out of line: the first block a thread keeps arms the clean-up at its exit.
void arm_step_cache() noexcept;

inline void* step_allocate(std::size_t bytes) {
  const std::size_t size_class = (bytes - 1) / StepCache::CLASS_BYTES;
  if (size_class < StepCache::CLASSES) {
    StepCache& cache = step_cache;
    if (cache.count[size_class] != 0) return cache.blocks[size_class][--cache.count[size_class]];
    return ::operator new((size_class + 1) * StepCache::CLASS_BYTES);
  }
  return ::operator new(bytes);
}

inline void step_deallocate(void* block, std::size_t bytes) noexcept {
  const std::size_t size_class = (bytes - 1) / StepCache::CLASS_BYTES;
  if (size_class < StepCache::CLASSES) {
    StepCache& cache = step_cache;
    if (cache.count[size_class] < StepCache::DEPTH && !cache.closed) {
      if (!cache.armed) arm_step_cache();
      cache.blocks[size_class][cache.count[size_class]++] = block;
      return;
    }
  }
  ::operator delete(block);
}

template <class T>
class StepAllocator {
 public:
  using value_type = T;

  StepAllocator() noexcept = default;
  template <class U>
  StepAllocator(const StepAllocator<U>&) noexcept {}  // NOLINT: rebinding, as allocators do

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(step_allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { step_deallocate(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const StepAllocator<U>&) const noexcept {
    return true;
  }
};
#endif

}  // namespace tarn_agents::graph::detail
