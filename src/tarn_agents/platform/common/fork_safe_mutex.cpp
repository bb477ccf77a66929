#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <new>

namespace tarn_agents::common {
namespace {

// How long fork() waits for the threads that hold a ForkSafeMutex: each
// holds it for a short step, so this is a bound on a hang only (a thread
// stopped in a debugger). Past it the child may find a list half-changed.
constexpr std::chrono::seconds FORK_WAIT{1};

// The threads that hold a ForkSafeMutex (AtFork::wait), and the forks
// under way. A thread counts once, however many it holds: one that holds
// one takes the next without waiting for a fork, so a fork never waits for
// a thread that waits for it.
constinit std::atomic<int> holders{0};
constinit std::atomic<int> forks{0};
constinit thread_local int held_here = 0;

// A short wait in a loop: a yield first, then a sleep of 0.2 ms.
void pause_a_moment(int round) noexcept {
  if (round < 64) {
    ::sched_yield();
    return;
  }
  const timespec moment{0, 200'000};
  ::nanosleep(&moment, nullptr);
}

void enter() noexcept {
  if (held_here++ > 0) return;
  for (;;) {
    holders.fetch_add(1);
    if (forks.load() == 0) return;
    holders.fetch_sub(1);
    for (int round = 0; forks.load() != 0; ++round) pause_a_moment(round);
  }
}

void leave() noexcept {
  if (--held_here == 0) holders.fetch_sub(1);
}

}  // namespace

// The mutexes alive, a list of each kind in links of their own, guarded by
// a plain pthread mutex that is never destroyed: handlers may log while the
// process exits. The fork handlers hold it across fork(), so that the lists
// are whole in the child; there the child remakes each mutex another
// thread may have held and lets go of the lists.
struct ForkSafeMutex::Registry {
  static inline constinit pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static inline constinit ForkSafeMutex* first[2] = {nullptr, nullptr};
  // Whether the last fork went on with a holder still holding.
  static inline constinit bool waited_out = false;

  static ForkSafeMutex*& first_of(AtFork kind) noexcept { return first[kind == AtFork::wait ? 0 : 1]; }

  static void add(ForkSafeMutex* mutex) noexcept {
    ::pthread_mutex_lock(&lock);
    ForkSafeMutex*& head = first_of(mutex->at_fork_);
    mutex->next_ = head;
    if (head) head->previous_ = mutex;
    head = mutex;
    ::pthread_mutex_unlock(&lock);
  }

  static void remove(ForkSafeMutex* mutex) noexcept {
    ::pthread_mutex_lock(&lock);
    if (mutex->previous_) mutex->previous_->next_ = mutex->next_;
    else first_of(mutex->at_fork_) = mutex->next_;
    if (mutex->next_) mutex->next_->previous_ = mutex->previous_;
    ::pthread_mutex_unlock(&lock);
  }

  // Makes anew each one of the list that this thread does not hold.
  static void remake_all_but_own(ForkSafeMutex* mutex) noexcept {
    const pthread_t self = ::pthread_self();
    for (; mutex; mutex = mutex->next_) {
      if (::pthread_equal(mutex->owner_.load(std::memory_order_relaxed), self)) continue;
      new (&mutex->mutex_) std::mutex();
      mutex->owner_.store(pthread_t{}, std::memory_order_relaxed);
    }
  }

  // New holders wait from here on; those under way end their step. Then
  // the list's lock, which no holder takes (making and destroying a
  // ForkSafeMutex do, under one or not, and the list's holder waits for
  // nothing).
  static void before_fork() noexcept {
    forks.fetch_add(1);
    const int own = held_here > 0 ? 1 : 0;
    const auto until = std::chrono::steady_clock::now() + FORK_WAIT;
    bool held_still = false;
    for (int round = 0; holders.load() > own; ++round) {
      if (std::chrono::steady_clock::now() >= until) {
        held_still = true;
        break;
      }
      pause_a_moment(round);
    }
    ::pthread_mutex_lock(&lock);
    waited_out = held_still;
  }

  static void after_fork_in_parent() noexcept {
    ::pthread_mutex_unlock(&lock);
    forks.fetch_sub(1);
  }

  static void after_fork_in_child() noexcept {
    // One thread, and the threads that held any of these are gone: those
    // they may have held are made anew in their place (not the others, so
    // that a child of a process with many loggers copies none of their
    // memory for it).
    remake_all_but_own(first_of(AtFork::remake));
    if (waited_out) remake_all_but_own(first_of(AtFork::wait));
    holders.store(held_here > 0 ? 1 : 0);
    forks.store(0);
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

ForkSafeMutex::ForkSafeMutex(AtFork at_fork) : at_fork_(at_fork) { Registry::add(this); }

ForkSafeMutex::~ForkSafeMutex() { Registry::remove(this); }

void ForkSafeMutex::lock() {
  if (at_fork_ == AtFork::wait) enter();
  try {
    mutex_.lock();
  } catch (...) {
    if (at_fork_ == AtFork::wait) leave();
    throw;
  }
  owner_.store(::pthread_self(), std::memory_order_relaxed);
}

bool ForkSafeMutex::try_lock() {
  if (at_fork_ == AtFork::wait) enter();
  if (!mutex_.try_lock()) {
    if (at_fork_ == AtFork::wait) leave();
    return false;
  }
  owner_.store(::pthread_self(), std::memory_order_relaxed);
  return true;
}

void ForkSafeMutex::unlock() {
  owner_.store(pthread_t{}, std::memory_order_relaxed);
  mutex_.unlock();
  if (at_fork_ == AtFork::wait) leave();
}

}  // namespace tarn_agents::common
