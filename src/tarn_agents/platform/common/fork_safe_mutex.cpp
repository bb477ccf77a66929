#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <pthread.h>

#include <new>

namespace tarn_agents::common {

// The mutexes alive, in a list of their own links, guarded by a plain
// pthread mutex that is never destroyed: handlers may log while the process
// exits. The fork handlers hold it across fork(), so that the list is whole
// in the child; there the child remakes each mutex and lets go of the list.
struct ForkSafeMutex::Registry {
  static inline constinit pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static inline constinit ForkSafeMutex* first = nullptr;

  static void add(ForkSafeMutex* mutex) noexcept {
    ::pthread_mutex_lock(&lock);
    mutex->next_ = first;
    if (first) first->previous_ = mutex;
    first = mutex;
    ::pthread_mutex_unlock(&lock);
  }

  static void remove(ForkSafeMutex* mutex) noexcept {
    ::pthread_mutex_lock(&lock);
    if (mutex->previous_) mutex->previous_->next_ = mutex->next_;
    else first = mutex->next_;
    if (mutex->next_) mutex->next_->previous_ = mutex->previous_;
    ::pthread_mutex_unlock(&lock);
  }

  static void before_fork() noexcept { ::pthread_mutex_lock(&lock); }
  static void after_fork_in_parent() noexcept { ::pthread_mutex_unlock(&lock); }
  static void after_fork_in_child() noexcept {
    // One thread, and the threads that held any of these are gone: each
    // is made anew in its place.
    for (ForkSafeMutex* mutex = first; mutex; mutex = mutex->next_) new (&mutex->mutex_) std::mutex();
    // The list's own lock was taken by this thread before the fork.
    ::pthread_mutex_unlock(&lock);
  }
};

namespace {

// Registered when the library is loaded, before any mutex can be made.
[[maybe_unused]] const bool fork_handlers_registered =
    ::pthread_atfork(ForkSafeMutex::Registry::before_fork, ForkSafeMutex::Registry::after_fork_in_parent,
                     ForkSafeMutex::Registry::after_fork_in_child) == 0;

}  // namespace

ForkSafeMutex::ForkSafeMutex() { Registry::add(this); }

ForkSafeMutex::~ForkSafeMutex() { Registry::remove(this); }

}  // namespace tarn_agents::common
