#pragma once
// A mutex for what a forked child goes on using: the loggers, their
// handlers, and what telemetry installs. A process forked from a program
// with threads has only the thread that called fork(); a lock another
// thread held at that moment stays held in the child for ever, and what
// that thread was changing under it (a list shifted half-way, a map
// rebalanced half-way, a shared pointer half-assigned) stays half-changed.
//
// So, as Python's logging takes its lock before a fork, fork() waits until
// no other thread holds a ForkSafeMutex (1 s at most), and a thread that
// would take one meanwhile waits until fork() has returned (2 s at most):
// the child finds whatever they guard whole, changed in place or not. A
// thread that holds one takes the next without waiting, and the forking
// thread takes them without waiting while its fork is under way (from a
// fork handler of the application's, registered before the library's or
// after, a signal handler, a destructor), as Python's logging holds a
// re-entrant lock for the forking thread: no thread waits for its own fork.
// Taking one marks only the taker's own cache line; the fork does the
// heavy side (a barrier on every thread, Linux's membarrier), so threads
// logging at once share nothing but the mutex they take.
//
// A lock held across a long step (a handler's write to a full pipe) is made
// with AtFork::remake: fork() does not wait for it, and it must guard
// nothing a child reads half done. In the child, each one held by a parent
// thread all the same (one of those, or one held past the bound) is made
// afresh before the child uses any, as Python's logging renews its handlers'
// locks; one the forking thread holds stays held, and that thread lets go
// of it.
//
// Held for a short step at a time, never across a call into code that may
// wait on another thread (a handler's destructor, an emit): the fork waits
// for it. Each one made or destroyed takes a process-wide lock for a
// moment, so it is no lock for things made per request.

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace tarn_agents::common {

class ForkSafeMutex {
 public:
  enum class AtFork {
    wait,    // fork() waits until no other thread holds it
    remake,  // fork() does not wait; the child makes it afresh if held
  };

  explicit ForkSafeMutex(AtFork at_fork = AtFork::wait);
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // The fork handlers' view of every ForkSafeMutex alive (opaque).
  struct Registry;

 private:
  friend struct Registry;
  std::mutex mutex_;
  const AtFork at_fork_;
  // The thread that holds it, or none: in a forked child, the one lock
  // not to make afresh is the forking thread's own.
  std::atomic<pthread_t> owner_{};
  ForkSafeMutex* previous_ = nullptr;
  ForkSafeMutex* next_ = nullptr;
};

}  // namespace tarn_agents::common
