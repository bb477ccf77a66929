#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <linux/futex.h>
#include <linux/membarrier.h>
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

// How long fork() waits for the threads that hold a ForkSafeMutex: each
// holds it for a short step, so this is a bound on a hang only (a thread
// stopped in a debugger). Past it the child may find a list half-changed.
constexpr std::chrono::seconds FORK_WAIT{1};
// How long a thread that would take a ForkSafeMutex waits at most for
// another thread's fork to end. A fork takes milliseconds; one that takes
// longer is stuck (a fork handler of the application waiting for this very
// thread), so the thread takes the lock all the same, and the child of that
// fork makes every lock anew.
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

// Whether a thread holds a ForkSafeMutex (AtFork::wait), one per thread on a
// cache line of its own: taking one marks only the taker's own line, and
// the fork does the heavy side (a barrier on every thread of the process,
// Linux's membarrier), so that threads logging at once share no line. A
// holder is reused once its thread has ended: they are as many as the
// threads that ever took one at once.
struct alignas(64) Holder {
  // How many this thread holds; written by its own thread only (a signal
  // handler that takes one in between returns before the thread goes on).
  std::atomic<int> holding{0};
  std::atomic<bool> taken{false};  // by a running thread
  Holder* next = nullptr;          // set before it is published, never changed
};

// Pushed onto, never taken from.
constinit std::atomic<Holder*> every_holder{nullptr};
// Holds by threads whose holder was let go of with their thread_local
// objects (a static's destructor run by the exiting thread): one shared
// count, as these are few.
constinit std::atomic<int> holds_without_holder{0};
// The forks under way; a thread that would take a ForkSafeMutex waits on
// this word (a futex) until it is 0.
constinit std::atomic<int> forks{0};
// A thread took one while a fork was under way, past FORK_END_WAIT.
constinit std::atomic<bool> taken_during_fork{false};
// Whether the fork's barrier on every thread is at hand; else each taker
// puts a full fence between its mark and its look at `forks`.
constinit std::atomic<bool> heavy_barrier{false};

constinit thread_local Holder* own_holder = nullptr;
constinit thread_local bool own_holder_gone = false;
constinit thread_local int held_without_holder = 0;
// While this thread forks (from the fork's first handler to its last), it
// takes these without waiting and without a mark: what it calls meanwhile
// (the application's fork handlers, a signal handler, a destructor) must
// not wait for its own fork, nor the fork for it.
constinit thread_local int forking_here = 0;
constinit thread_local int held_while_forking = 0;
// The process that forks, so that a child can tell itself from its parent
// before the library's child handler ran (the application's may run first).
// (Atomics for the checkers: glibc runs one fork's handlers at a time.)
constinit std::atomic<pid_t> forking_process{0};
constinit std::atomic<bool> child_made_ready{false};

long membarrier(int command) noexcept { return ::syscall(__NR_membarrier, command, 0, 0); }

bool register_heavy_barrier() noexcept { return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0; }

// The taker's side, between its mark and its look at `forks`.
inline void light_barrier() noexcept {
  if (heavy_barrier.load(std::memory_order_relaxed)) [[likely]] {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// The fork's side: every running thread passes a full barrier, so that
// either the fork sees a taker's mark or the taker sees the fork.
void heavy_barrier_on_every_thread() noexcept {
  if (!heavy_barrier.load(std::memory_order_relaxed)) return;  // the takers fence
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  // Not expected once registered; the slower barrier of the whole system.
  (void)membarrier(MEMBARRIER_CMD_GLOBAL);
}

int* futex_word(std::atomic<int>& word) noexcept { return reinterpret_cast<int*>(&word); }

// Waits until no fork is under way, until `until` at most; false past it.
bool wait_for_forks_to_end(clock::time_point until) noexcept {
  for (;;) {
    const int pending = forks.load(std::memory_order_acquire);
    if (pending == 0) return true;
    const auto now = clock::now();
    if (now >= until) return false;
    const auto left = std::min<clock::duration>(until - now, std::chrono::milliseconds(50));
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
    ::syscall(SYS_futex, futex_word(forks), FUTEX_WAIT_PRIVATE, pending, &wait, nullptr, 0);
  }
}

void wake_the_waiters() noexcept { ::syscall(SYS_futex, futex_word(forks), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

// Lets go of the thread's holder when its thread_local objects end.
struct HolderRelease {
  ~HolderRelease() {
    Holder* own = own_holder;
    // One still held (a thread ending inside a step) is kept for good.
    if (!own || own->holding.load(std::memory_order_relaxed) != 0) return;
    own_holder = nullptr;
    own_holder_gone = true;
    own->taken.store(false, std::memory_order_release);
  }
};

// The calling thread's holder: a free one, else a new one published. None
// once the thread's thread_local objects have ended, or with no memory.
Holder* attach() noexcept {
  if (own_holder_gone) return nullptr;
  Holder* found = nullptr;
  for (Holder* holder = every_holder.load(std::memory_order_acquire); holder; holder = holder->next) {
    bool free = false;
    if (holder->taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      found = holder;
      break;
    }
  }
  if (!found) {
    found = new (std::nothrow) Holder();
    if (!found) return nullptr;
    found->taken.store(true, std::memory_order_relaxed);
    found->next = every_holder.load(std::memory_order_relaxed);
    // Published before the thread's first mark: a fork that walks the
    // holders after its barrier finds it, or the thread sees the fork.
    while (!every_holder.compare_exchange_weak(found->next, found, std::memory_order_seq_cst,
                                               std::memory_order_relaxed)) {
    }
  }
  own_holder = found;
  static thread_local HolderRelease release_at_thread_end;
  (void)release_at_thread_end;
  return found;
}

void enter_without_holder() noexcept {
  if (held_without_holder++ > 0) return;
  const auto until = clock::now() + FORK_END_WAIT;
  for (;;) {
    holds_without_holder.fetch_add(1);
    if (forks.load() == 0) return;
    holds_without_holder.fetch_sub(1);
    if (!wait_for_forks_to_end(until)) {
      taken_during_fork.store(true);
      holds_without_holder.fetch_add(1);
      return;
    }
  }
}

// A fork is under way: the mark is taken back, and put again once it ended.
void wait_out_the_fork(Holder* own) noexcept {
  const auto until = clock::now() + FORK_END_WAIT;
  for (;;) {
    own->holding.store(0, std::memory_order_release);
    if (!wait_for_forks_to_end(until)) {
      taken_during_fork.store(true);
      own->holding.store(1, std::memory_order_relaxed);
      return;
    }
    own->holding.store(1, std::memory_order_relaxed);
    light_barrier();
    if (forks.load(std::memory_order_relaxed) == 0) return;
  }
}

void make_ready_in_child_once() noexcept;

// In a forked child before the library's child handler ran (the
// application's ran first, or a signal came): the child is made ready now.
inline void ready_if_child_of_own_fork() noexcept {
  if (forking_here > 0 && !child_made_ready.load(std::memory_order_relaxed) &&
      ::getpid() != forking_process.load(std::memory_order_relaxed)) [[unlikely]] {
    make_ready_in_child_once();
  }
}

void enter() noexcept {
  if (forking_here > 0) [[unlikely]] {
    ready_if_child_of_own_fork();
    ++held_while_forking;
    return;
  }
  Holder* own = own_holder;
  if (!own) [[unlikely]] {
    own = attach();
    if (!own) {
      enter_without_holder();
      return;
    }
  }
  const int held = own->holding.load(std::memory_order_relaxed);
  own->holding.store(held + 1, std::memory_order_relaxed);
  // One that holds one takes the next without waiting, so a fork never
  // waits for a thread that waits for it.
  if (held > 0) return;
  light_barrier();
  if (forks.load(std::memory_order_relaxed) == 0) [[likely]] return;
  wait_out_the_fork(own);
}

void leave() noexcept {
  if (held_while_forking > 0) [[unlikely]] {
    --held_while_forking;
    return;
  }
  if (Holder* own = own_holder) [[likely]] {
    own->holding.store(own->holding.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    return;
  }
  if (held_without_holder > 0 && --held_without_holder == 0) holds_without_holder.fetch_sub(1);
}

// Waits until `count` is at most `own`, until `until` at most; false past it.
bool wait_until_let_go(const std::atomic<int>& count, int own, clock::time_point until) noexcept {
  for (int round = 0; count.load() > own; ++round) {
    if (clock::now() >= until) return false;
    pause_a_moment(round);
  }
  return true;
}

// Whether the last fork went on with a holder still holding.
constinit std::atomic<bool> waited_out{false};

}  // namespace

// The mutexes alive, a list of each kind in links of their own. A change to
// the lists is a step under the fork protocol as any other (enter, leave),
// so the lists are whole at a fork, and their own lock is never held across
// one; there the child remakes each mutex another thread may have held.
struct ForkSafeMutex::Registry {
  static inline constinit pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static inline constinit ForkSafeMutex* first[2] = {nullptr, nullptr};

  static ForkSafeMutex*& first_of(AtFork kind) noexcept { return first[kind == AtFork::wait ? 0 : 1]; }

  static void add(ForkSafeMutex* mutex) noexcept {
    enter();
    ::pthread_mutex_lock(&lock);
    ForkSafeMutex*& head = first_of(mutex->at_fork_);
    mutex->next_ = head;
    if (head) head->previous_ = mutex;
    head = mutex;
    ::pthread_mutex_unlock(&lock);
    leave();
  }

  static void remove(ForkSafeMutex* mutex) noexcept {
    enter();
    ::pthread_mutex_lock(&lock);
    if (mutex->previous_) mutex->previous_->next_ = mutex->next_;
    else first_of(mutex->at_fork_) = mutex->next_;
    if (mutex->next_) mutex->next_->previous_ = mutex->previous_;
    ::pthread_mutex_unlock(&lock);
    leave();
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

  // New holders wait from here on; those under way end their step.
  static void before_fork() noexcept {
    ++forking_here;
    forking_process.store(::getpid(), std::memory_order_relaxed);
    child_made_ready.store(false, std::memory_order_relaxed);
    forks.fetch_add(1);
    heavy_barrier_on_every_thread();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const auto until = clock::now() + FORK_WAIT;
    bool held_still = false;
    Holder* own = own_holder;
    for (Holder* holder = every_holder.load(std::memory_order_acquire); holder; holder = holder->next) {
      if (holder != own && !wait_until_let_go(holder->holding, 0, until)) held_still = true;
    }
    if (!wait_until_let_go(holds_without_holder, held_without_holder > 0 ? 1 : 0, until)) held_still = true;
    waited_out.store(held_still);
  }

  // The fork is over for the others before it is for this thread: a signal
  // handler run in between must not wait for a fork that has ended.
  static void after_fork_in_parent() noexcept {
    forks.fetch_sub(1);
    wake_the_waiters();
    --forking_here;
  }

  static void make_ready_in_child() noexcept {
    child_made_ready.store(true, std::memory_order_relaxed);
    // One thread, and the threads that held any of these are gone: those
    // they may have held are made anew in their place (not the others, so
    // that a child of a process with many loggers copies none of their
    // memory for it).
    const bool any_held = waited_out || taken_during_fork.load();
    if (any_held) ::pthread_mutex_init(&lock, nullptr);
    remake_all_but_own(first_of(AtFork::remake));
    if (any_held) remake_all_but_own(first_of(AtFork::wait));
    Holder* own = own_holder;
    for (Holder* holder = every_holder.load(); holder; holder = holder->next) {
      if (holder == own) continue;
      holder->holding.store(0, std::memory_order_relaxed);
      holder->taken.store(false, std::memory_order_relaxed);
    }
    holds_without_holder.store(held_without_holder > 0 ? 1 : 0);
    taken_during_fork.store(false);
    // A child of its own for the kernel: the barrier is registered anew.
    if (heavy_barrier.load() && !register_heavy_barrier()) heavy_barrier.store(false);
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
[[maybe_unused]] const bool fork_handlers_registered = [] {
  heavy_barrier.store(register_heavy_barrier());
  return ::pthread_atfork(ForkSafeMutex::Registry::before_fork, ForkSafeMutex::Registry::after_fork_in_parent,
                          ForkSafeMutex::Registry::after_fork_in_child) == 0;
}();

}  // namespace

ForkSafeMutex::ForkSafeMutex(AtFork at_fork) : at_fork_(at_fork) { Registry::add(this); }

ForkSafeMutex::~ForkSafeMutex() { Registry::remove(this); }

void ForkSafeMutex::lock() {
  if (at_fork_ == AtFork::wait) {
    enter();
  } else {
    ready_if_child_of_own_fork();
  }
  try {
    mutex_.lock();
  } catch (...) {
    if (at_fork_ == AtFork::wait) leave();
    throw;
  }
  owner_.store(::pthread_self(), std::memory_order_relaxed);
}

bool ForkSafeMutex::try_lock() {
  if (at_fork_ == AtFork::wait) {
    enter();
  } else {
    ready_if_child_of_own_fork();
  }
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
