#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>

namespace tarn_agents::common {
namespace {

using clock = std::chrono::steady_clock;

// How long fork() waits for the threads changing what a ForkSafeMutex
// guards: each change is a short step, so this is a bound on a hang only (a
// thread stopped in a debugger). Past it the child may find a list
// half-changed.
constexpr std::chrono::seconds FORK_WAIT{1};
// How long a thread that would change what one guards waits at most for
// another thread's fork to end. A fork takes milliseconds; one that takes
// longer is stuck (a fork handler of the application waiting for this very
// thread), so the thread goes on all the same, and the child of that fork
// makes every lock anew.
constexpr std::chrono::seconds FORK_END_WAIT{2};

// A short wait in a loop: a yield first, then a sleep of 0.2 ms.
void pause_a_moment(int round) noexcept {
  if (round < 64) {
    ::sched_yield();
    return;
  }
  const timespec moment{0, 200'000};
  ::nanosleep(&moment, nullptr);
}

// The threads changing what a ForkSafeMutex guards (a thread counts once,
// however many it holds), and the forks under way: a thread that would
// begin a change waits on this word (a futex) until it is 0.
constinit std::atomic<int> changers{0};
constinit std::atomic<int> forks{0};
// A thread began a change while a fork was under way, past FORK_END_WAIT.
constinit std::atomic<bool> changed_during_fork{false};
// Whether the last fork went on with a change still under way.
constinit std::atomic<bool> waited_out{false};

// This thread's changes under way (nested), whether it counts among the
// changers, and the locks it holds for reading (a handler's write lock
// among them). Trivially destructible: still usable while the thread's
// thread_local objects end and the exit destroys statics.
constinit thread_local int changing_here = 0;
constinit thread_local bool counted_here = false;
constinit thread_local int reading_here = 0;
// While this thread forks (from the fork's first handler to its last), it
// changes without waiting and without counting: what it calls meanwhile
// (the application's fork handlers, a signal handler, a destructor) must
// not wait for its own fork, nor the fork for it.
constinit thread_local int forking_here = 0;
// The process that forks, so that a child can tell itself from its parent
// before the library's child handler ran (the application's, registered
// first, runs first). (Atomics for the checkers: glibc runs one fork's
// handlers at a time.)
constinit std::atomic<pid_t> forking_process{0};
constinit std::atomic<bool> child_made_ready{false};

int* futex_word(std::atomic<int>& word) noexcept { return reinterpret_cast<int*>(&word); }

// Waits until no fork is under way, until `until` at most; false past it.
bool wait_for_forks_to_end(clock::time_point until) noexcept {
  for (;;) {
    const int pending = forks.load();
    if (pending == 0) return true;
    const auto now = clock::now();
    if (now >= until) return false;
    const auto left = std::min<clock::duration>(until - now, std::chrono::milliseconds(50));
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
    ::syscall(SYS_futex, futex_word(forks), FUTEX_WAIT_PRIVATE, pending, &wait, nullptr, 0);
  }
}

void wake_the_waiters() noexcept {
  ::syscall(SYS_futex, futex_word(forks), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void make_ready_in_child_once() noexcept;

// In a forked child before the library's child handler ran: the child is
// made ready now, before this thread takes a lock a parent thread held.
inline void ready_if_child_of_own_fork() noexcept {
  if (forking_here > 0) [[unlikely]] {
    if (!child_made_ready.load(std::memory_order_relaxed) &&
        ::getpid() != forking_process.load(std::memory_order_relaxed)) {
      make_ready_in_child_once();
    }
  }
}

void begin_change() noexcept {
  ready_if_child_of_own_fork();
  // One that changes already goes on (a fork never waits for a thread that
  // waits for it); so does the forking thread, uncounted.
  if (changing_here++ > 0 || forking_here > 0) return;
  counted_here = true;
  if (reading_here > 0) [[unlikely]] {
    // It holds a lock the forking thread may want (a handler's write lock,
    // held across an emit that changes something): it goes on rather than
    // hold the fork back, and the child of a fork under way makes every
    // held lock anew.
    changers.fetch_add(1);
    if (forks.load() != 0) changed_during_fork.store(true);
    return;
  }
  const auto until = clock::now() + FORK_END_WAIT;
  for (;;) {
    changers.fetch_add(1);
    if (forks.load() == 0) return;
    changers.fetch_sub(1);
    if (!wait_for_forks_to_end(until)) {
      changed_during_fork.store(true);
      changers.fetch_add(1);
      return;
    }
  }
}

void end_change() noexcept {
  if (--changing_here > 0 || !counted_here) return;
  counted_here = false;
  changers.fetch_sub(1);
}

// Whether the mutex is held by a thread other than this one: read from the
// mutex's word, never written, so that a child copies no page for it.
bool held_by_another(std::mutex& mutex, const std::atomic<pthread_t>& owner) noexcept {
  if (::pthread_equal(owner.load(std::memory_order_relaxed), ::pthread_self())) return false;
#if defined(__GLIBC__)
  return mutex.native_handle()->__data.__lock != 0;
#else
  (void)mutex;
  return true;
#endif
}

}  // namespace

// The mutexes alive, in a list of links of their own. A change to the list
// is a change as any other (begin_change, end_change), so the list is whole
// at a fork, and its own lock is never held across one; there the child
// remakes each mutex another thread held.
struct ForkSafeMutex::Registry {
  static inline constinit pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static inline constinit ForkSafeMutex* first = nullptr;

  static void add(ForkSafeMutex* mutex) noexcept {
    begin_change();
    ::pthread_mutex_lock(&lock);
    mutex->next_ = first;
    if (first) first->previous_ = mutex;
    first = mutex;
    ::pthread_mutex_unlock(&lock);
    end_change();
  }

  static void remove(ForkSafeMutex* mutex) noexcept {
    begin_change();
    ::pthread_mutex_lock(&lock);
    if (mutex->previous_) mutex->previous_->next_ = mutex->next_;
    else first = mutex->next_;
    if (mutex->next_) mutex->next_->previous_ = mutex->previous_;
    ::pthread_mutex_unlock(&lock);
    end_change();
  }

  // New changes wait from here on; those under way end.
  static void before_fork() noexcept {
    ++forking_here;
    forking_process.store(::getpid(), std::memory_order_relaxed);
    child_made_ready.store(false, std::memory_order_relaxed);
    forks.fetch_add(1);
    const int own = counted_here ? 1 : 0;
    const auto until = clock::now() + FORK_WAIT;
    bool held_still = false;
    for (int round = 0; changers.load() > own; ++round) {
      if (clock::now() >= until) {
        held_still = true;
        break;
      }
      pause_a_moment(round);
    }
    waited_out.store(held_still);
  }

  // The fork is over for the others before it is for this thread: a signal
  // handler run in between must not wait for a fork that has ended.
  static void after_fork_in_parent() noexcept {
    forks.fetch_sub(1);
    wake_the_waiters();
    --forking_here;
  }

  // One thread, and the threads that held any of these are gone: those
  // held are made anew (a reader's, or a writer's past the bound), the
  // others left alone, so that a child of a process with many loggers
  // copies none of their memory for it.
  static void make_ready_in_child() noexcept {
    child_made_ready.store(true, std::memory_order_relaxed);
    if (waited_out.load() || changed_during_fork.load()) ::pthread_mutex_init(&lock, nullptr);
    for (ForkSafeMutex* mutex = first; mutex; mutex = mutex->next_) {
      if (!held_by_another(mutex->mutex_, mutex->owner_)) continue;
      new (&mutex->mutex_) std::mutex();
      mutex->owner_.store(pthread_t{}, std::memory_order_relaxed);
    }
    changers.store(counted_here ? 1 : 0);
    changed_during_fork.store(false);
  }

  static void after_fork_in_child() noexcept {
    if (!child_made_ready.load(std::memory_order_relaxed)) make_ready_in_child();
    forks.store(0);
    --forking_here;
  }
};

namespace {

void make_ready_in_child_once() noexcept { ForkSafeMutex::Registry::make_ready_in_child(); }

// Registered when the library is loaded, before any mutex can be made.
[[maybe_unused]] const bool fork_handlers_registered =
    ::pthread_atfork(ForkSafeMutex::Registry::before_fork, ForkSafeMutex::Registry::after_fork_in_parent,
                     ForkSafeMutex::Registry::after_fork_in_child) == 0;

}  // namespace

ForkSafeMutex::ForkSafeMutex(AtFork at_fork) : at_fork_(at_fork) { Registry::add(this); }

ForkSafeMutex::~ForkSafeMutex() { Registry::remove(this); }

void ForkSafeMutex::lock() { lock_for(lock_step()); }

// A step's begin and end around the mutex: a change is counted (the fork
// waits for it); a read only makes a forked child ready first.
void ForkSafeMutex::begin_step(Step step) noexcept {
  if (step == Step::change) {
    begin_change();
  } else {
    ready_if_child_of_own_fork();
  }
}

void ForkSafeMutex::end_step(Step step) noexcept {
  if (step == Step::change) end_change();
}

void ForkSafeMutex::held_for(Step step) noexcept {
  owner_.store(::pthread_self(), std::memory_order_relaxed);
  if (step == Step::read) ++reading_here;
}

bool ForkSafeMutex::try_lock() {
  const Step step = lock_step();
  begin_step(step);
  if (!mutex_.try_lock()) {
    end_step(step);
    return false;
  }
  held_for(step);
  return true;
}

void ForkSafeMutex::unlock() { unlock_for(lock_step()); }

void ForkSafeMutex::lock_for(Step step) {
  begin_step(step);
  try {
    mutex_.lock();
  } catch (...) {
    end_step(step);
    throw;
  }
  held_for(step);
}

void ForkSafeMutex::unlock_for(Step step) noexcept {
  if (step == Step::read) --reading_here;
  owner_.store(pthread_t{}, std::memory_order_relaxed);
  mutex_.unlock();
  end_step(step);
}

}  // namespace tarn_agents::common
