#pragma once
// A mutex for what a forked child goes on using: the loggers, their
// handlers, and what telemetry installs. A process forked from a program
// with threads has only the thread that called fork(); a lock another
// thread held at that moment stays held in the child for ever, and what
// that thread was changing under it (a list shifted half-way, a map
// rebalanced half-way, a shared pointer half-assigned) stays half-changed.
//
// So, as Python's logging takes its lock before a fork, fork() waits until
// no other thread is changing what one guards (1 s at most), and a thread
// that would begin a change meanwhile waits until fork() has returned (2 s
// at most): the child finds whatever they guard whole. A thread that is
// changing one already goes on, and so does the forking thread while its
// fork is under way (from a fork handler of the application's, registered
// before the library's or after, a signal handler, a destructor), as
// Python's logging holds a re-entrant lock for the forking thread: no
// thread waits for its own fork.
//
// A step that only reads (ReadGuard: a log line copying a handler list)
// takes the mutex alone: the fork neither waits for it nor holds it back,
// as what it reads stays whole, so a log line costs a mutex and nothing
// more, and loggers go on while a fork is under way. In the child, each
// one held by another thread (a reader's, or a lock made with
// AtFork::remake, held across a long step such as a handler's write to a
// full pipe, which the fork does not wait for) is made afresh before the
// child uses any, as Python's logging renews its handlers' locks; one the
// forking thread holds stays held, and that thread lets go of it.
//
// Held for a short step at a time, never across a call into code that may
// wait on another thread (a handler's destructor, an emit): the fork waits
// for a change. Each one made or destroyed is a change of a process-wide
// list, so it is no lock for things made per request.

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace tarn_agents::common {

class ForkSafeMutex {
 public:
  enum class AtFork {
    wait,    // lock() begins a change: fork() waits until it ends
    remake,  // lock() never holds a fork back; the child makes it afresh if held
  };

  explicit ForkSafeMutex(AtFork at_fork = AtFork::wait);
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // Holds the mutex for a step that only reads what it guards.
  class ReadGuard {
   public:
    explicit ReadGuard(ForkSafeMutex& mutex) : mutex_(mutex) { mutex_.lock_for(Step::read); }
    ~ReadGuard() { mutex_.unlock_for(Step::read); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    ForkSafeMutex& mutex_;
  };

  // The fork handlers' view of every ForkSafeMutex alive (opaque).
  struct Registry;

 private:
  friend struct Registry;
  enum class Step { read, change };
  void lock_for(Step step);
  void unlock_for(Step step) noexcept;
  // What lock(), try_lock() and unlock() hold it for: a change, or a read
  // for one made with AtFork::remake.
  Step lock_step() const noexcept { return at_fork_ == AtFork::wait ? Step::change : Step::read; }
  static void begin_step(Step step) noexcept;
  static void end_step(Step step) noexcept;
  void held_for(Step step) noexcept;

  std::mutex mutex_;
  const AtFork at_fork_;
  // The thread that holds it, or none: in a forked child, the one lock
  // not to make afresh is the forking thread's own.
  std::atomic<pthread_t> owner_{};
  // In the list of every ForkSafeMutex alive.
  ForkSafeMutex* previous_ = nullptr;
  ForkSafeMutex* next_ = nullptr;
};

}  // namespace tarn_agents::common
