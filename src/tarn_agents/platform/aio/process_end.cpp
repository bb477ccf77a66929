#include "tarn_agents/platform/aio/process_end.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace tarn_agents::aio {

namespace {

constinit std::atomic<bool> ending{false};

// Ends with its thread: when the thread ends inside a watched function (it
// called exit()) or is the main thread, the process is ending.
struct ThreadEndWatch {
  bool main_thread = false;
  int watched_functions = 0;
  ~ThreadEndWatch() {
    if (main_thread || watched_functions > 0) ending.store(true, std::memory_order_release);
  }
};
thread_local ThreadEndWatch this_thread_watch;

bool on_main_thread() noexcept { return ::syscall(SYS_gettid) == ::getpid(); }

// Made when the library is loaded, which is on the main thread unless it is
// loaded later by another thread.
[[maybe_unused]] const bool main_thread_watched = [] {
  if (on_main_thread()) this_thread_watch.main_thread = true;
  return true;
}();

}  // namespace

bool process_ending() noexcept { return ending.load(std::memory_order_acquire); }

ProcessEndWatch::ProcessEndWatch() noexcept { ++this_thread_watch.watched_functions; }

ProcessEndWatch::~ProcessEndWatch() { --this_thread_watch.watched_functions; }

}  // namespace tarn_agents::aio
