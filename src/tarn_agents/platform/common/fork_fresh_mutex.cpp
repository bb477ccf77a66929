#include "tarn_agents/platform/common/fork_fresh_mutex.hpp"

#include "tarn_agents/platform/common/process_generation.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace tarn_agents::common {
namespace {

constexpr std::uint32_t STATE = 3;
constexpr std::uint32_t HELD = 1;
constexpr std::uint32_t WAITED_FOR = 2;

void wait_while(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

ForkFreshMutex::Taken ForkFreshMutex::lock() noexcept {
  // Free in the generation counted so far: taken at once, with no system
  // call (a line's common case, during a fork too).
  const std::uint32_t counted = process_generation_counted() << 2;
  std::uint32_t word = counted;
  if (word_.compare_exchange_strong(word, counted | HELD, std::memory_order_acquire, std::memory_order_relaxed))
    return Taken::free;
  // Held, or of another generation: the exact generation now (a child that
  // has not counted itself yet does here), before any wait.
  const std::uint32_t generation = process_generation() << 2;
  // Taken with the waiters' mark once this thread waited: others may wait
  // still, and unlock() must wake them.
  std::uint32_t taken_as = HELD;
  for (;;) {
    word = word_.load(std::memory_order_relaxed);
    const bool of_this_process = (word & ~STATE) == generation;
    if (!of_this_process || (word & STATE) == 0) {
      if (word_.compare_exchange_weak(word, generation | taken_as, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return !of_this_process && (word & STATE) != 0 ? Taken::from_a_thread_gone : Taken::free;
      }
      continue;
    }
    if ((word & STATE) == HELD &&
        !word_.compare_exchange_weak(word, generation | WAITED_FOR, std::memory_order_relaxed))
      continue;
    wait_while(word_, generation | WAITED_FOR);
    taken_as = WAITED_FOR;
  }
}

void ForkFreshMutex::unlock() noexcept {
  // The generation it was taken in stays: no need to ask which this is.
  const std::uint32_t word = word_.fetch_and(~STATE, std::memory_order_release);
  if ((word & STATE) == WAITED_FOR) wake_one(word_);
}

}  // namespace tarn_agents::common
