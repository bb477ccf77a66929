#include "tarn_agents/platform/common/process_generation.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace tarn_agents::common {
namespace {

constinit std::atomic<unsigned> generation{0};
// The process whose fork is under way (between the prepare handler and the
// parent or child handler), or 0: a process that reads another id here is
// that fork's child, not yet counted.
constinit std::atomic<pid_t> forking_process{0};

void count_if_child_of_the_fork() noexcept {
  pid_t parent = forking_process.load();
  if (parent == 0 || ::getpid() == parent) return;
  // Once, whoever asks first: an early child handler, a signal handler, the
  // library's child handler.
  if (forking_process.compare_exchange_strong(parent, 0)) generation.fetch_add(1);
}

void note_the_forking_process() noexcept { forking_process.store(::getpid()); }
void fork_ended_in_parent() noexcept { forking_process.store(0); }

// Registered when the library is loaded. Prepare handlers run in the reverse
// order of registration, so this one may run after an application's: only
// child handlers may ask before it ran, and a prepare handler is still the
// parent.
[[maybe_unused]] const bool generation_handlers_registered =
    ::pthread_atfork(note_the_forking_process, fork_ended_in_parent, count_if_child_of_the_fork) == 0;

}  // namespace

unsigned process_generation() noexcept {
  if (forking_process.load(std::memory_order_relaxed) != 0) [[unlikely]] count_if_child_of_the_fork();
  return generation.load(std::memory_order_relaxed);
}

unsigned process_generation_counted() noexcept { return generation.load(std::memory_order_relaxed); }

}  // namespace tarn_agents::common
