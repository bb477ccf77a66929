#include "tarn_agents/platform/aio/free_memory.hpp"

#include "tarn_agents/platform/aio/forked_child.hpp"

#include "tarn_agents/platform/aio/run.hpp"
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

// The trimmer's state is atomics built before any code runs, which exit()
// has nothing to destroy of, and its timer waits on the blocking pool, which
// is never destroyed: a loop thread may ask for a trim, and the pool run
// one, while the process exits.
// Whose timer waits for the trim: 1 + the process generation
// (forked_child.hpp), 0 for none. A forked child's own process has none
// waiting: a timer that waited is its parent's, on the parent's pool.
constinit std::atomic<unsigned> timer_waits_in{0};
// When the trim is due: pushed back by every request meanwhile.
constinit std::atomic<Clock::rep> trim_due{0};

// The largest block served from the arenas once the blocks are kept.
constexpr std::size_t ARENA_BLOCK_LIMIT = std::size_t{64} * 1024 * 1024;
// What an arena keeps free at its top while blocks are kept, and once they
// are given back (glibc's own default).
constexpr std::size_t KEPT_TOP = 4 * ARENA_BLOCK_LIMIT;
constexpr std::size_t IDLE_TOP = 128 * 1024;
// Blocks are kept (the process has no malloc settings of its own); the
// arenas' tops are given back meanwhile (until large work ends again).
constinit std::atomic<bool> keeping_blocks{false};
constinit std::atomic<bool> giving_tops_back{false};

// malloc_trim gives back the free pages of every arena but the top of any
// arena other than the main one: a loop thread's arena, where a large
// request's blocks are, keeps its top for good. An arena gives its top back
// on a free of 64 KiB or more in it once its top is over the trim
// threshold: made on each loop's own thread (a thread allocates from its
// own arena) with the threshold lowered.
void give_own_top_back() {
  void* block = std::malloc(IDLE_TOP);
  if (!block) return;
  static_cast<volatile char*>(block)[0] = 0;  // a block the compiler cannot leave out
  std::free(block);
}

void trim() {
  if (keeping_blocks.load()) {
    giving_tops_back = true;
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(IDLE_TOP));
    try {
      detail::post_to_each_named_loop(give_own_top_back);
    } catch (const std::exception&) {
      // out of memory: the loops keep their tops this time
    }
    give_own_top_back();
  }
  malloc_trim(0);
}

void wait_for_trim(std::shared_ptr<asio::steady_timer> timer) {
  timer->expires_at(Clock::time_point(Clock::duration(trim_due.load())));
  timer->async_wait([timer](const boost::system::error_code& ec) {
    if (ec) {
      timer_waits_in = 0;
      return;
    }
    if (Clock::now().time_since_epoch().count() < trim_due.load()) {
      wait_for_trim(timer);  // asked again meanwhile
      return;
    }
    timer_waits_in = 0;
    trim();
  });
}

}  // namespace

void return_free_memory_soon(std::chrono::milliseconds delay) {
  // Large work went on since the last trim: its blocks are kept again.
  if (giving_tops_back.exchange(false)) mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEPT_TOP));
  trim_due = (Clock::now() + delay).time_since_epoch().count();
  const unsigned this_process = process_generation() + 1;
  if (timer_waits_in.exchange(this_process) == this_process) return;
  wait_for_trim(std::make_shared<asio::steady_timer>(blocking_pool()));
}

namespace {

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
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEPT_TOP));
    keeping_blocks = true;
  });
}

#else

void return_free_memory_soon(std::chrono::milliseconds) {}
void keep_freed_blocks_for_large_work() {}

#endif

}  // namespace tarn_agents::aio
