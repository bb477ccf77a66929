#include "tarn_agents/platform/aio/free_memory.hpp"

#include "tarn_agents/platform/aio/thread_pool.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarn_agents::aio {

#if defined(__GLIBC__)

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> trim_waiting{false};
// When the trim is due: pushed back by every request meanwhile.
std::atomic<Clock::rep> trim_due{0};

void wait_for_trim(std::shared_ptr<asio::steady_timer> timer) {
  timer->expires_at(Clock::time_point(Clock::duration(trim_due.load())));
  timer->async_wait([timer](const boost::system::error_code& ec) {
    if (ec) {
      trim_waiting = false;
      return;
    }
    if (Clock::now().time_since_epoch().count() < trim_due.load()) {
      wait_for_trim(timer);  // asked again meanwhile
      return;
    }
    trim_waiting = false;
    malloc_trim(0);
  });
}

}  // namespace

void return_free_memory_soon(std::chrono::milliseconds delay) {
  trim_due = (Clock::now() + delay).time_since_epoch().count();
  if (trim_waiting.exchange(true)) return;
  wait_for_trim(std::make_shared<asio::steady_timer>(blocking_pool()));
}

namespace {

// The largest block served from the arenas once the blocks are kept.
constexpr std::size_t ARENA_BLOCK_LIMIT = std::size_t{64} * 1024 * 1024;

// The trim threshold while freed blocks are kept, and the usual one.
constexpr int KEPT_TRIM_THRESHOLD = static_cast<int>(4 * ARENA_BLOCK_LIMIT);
constexpr int USUAL_TRIM_THRESHOLD = 128 * 1024;

std::atomic<bool> blocks_kept{false};
std::mutex arena_top_mutex;

bool process_has_own_malloc_settings() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "glibc.malloc.")) return true;
  return std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_");
}

}  // namespace

void keep_freed_blocks_for_large_work() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (process_has_own_malloc_settings()) return;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(ARENA_BLOCK_LIMIT));
    mallopt(M_TRIM_THRESHOLD, KEPT_TRIM_THRESHOLD);
    blocks_kept = true;
  });
}

void return_thread_arena_top() {
  if (!blocks_kept) return;
  // Freeing a block of 64 KiB or more has glibc trim the top of the arena it
  // came from down to the threshold: lowered for that one free.
  std::lock_guard lock(arena_top_mutex);
  mallopt(M_TRIM_THRESHOLD, USUAL_TRIM_THRESHOLD);
  void* volatile block = std::malloc(64 * 1024);
  std::free(block);
  mallopt(M_TRIM_THRESHOLD, KEPT_TRIM_THRESHOLD);
}

#else

void return_free_memory_soon(std::chrono::milliseconds) {}
void return_thread_arena_top() {}
void keep_freed_blocks_for_large_work() {}

#endif

}  // namespace tarn_agents::aio
