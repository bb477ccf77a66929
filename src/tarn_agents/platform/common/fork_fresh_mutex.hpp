#pragma once
// A mutex for a step that is exclusive by nature and may be long (a
// handler's write to its stream, which waits on a full pipe). A forked child
// finds it free, as Python's logging renews its handlers' locks in the
// child: the lock word carries the process generation
// (process_generation.hpp) that took it, and a lock taken in an earlier
// generation was taken by a thread the child does not have. Nothing is done
// at the fork itself: neither side waits for the other.
//
// lock() says whether it took over a lock such a thread held, so that the
// caller can discard what that thread left half-done (a line half-written
// into a stream's buffer).

#include <atomic>
#include <cstdint>

namespace tarn_agents::common {

class ForkFreshMutex {
 public:
  ForkFreshMutex() = default;
  ForkFreshMutex(const ForkFreshMutex&) = delete;
  ForkFreshMutex& operator=(const ForkFreshMutex&) = delete;

  enum class Taken { free, from_a_thread_gone };
  Taken lock() noexcept;
  void unlock() noexcept;

 private:
  // (generation << 2) | state, state 0 free, 1 held, 2 held with waiters.
  std::atomic<std::uint32_t> word_{0};
};

}  // namespace tarn_agents::common
