#pragma once
// A mutex that a forked child finds unlocked. A process forked from a
// program with threads has only the thread that called fork(); a lock
// another thread held at that moment (a log handler writing a line to a
// full pipe, a thread reading the installed tracer) stays held in the
// child for ever, and the child's first use of it never returns. Every
// ForkSafeMutex of the process is made afresh in the child, before fork()
// returns there, as Python's logging renews its handlers' locks.
//
// For the locks the process keeps and a forked child goes on using (the
// loggers and their handlers, what telemetry installs), held for a short
// step at a time: whatever such a lock guards is read or replaced whole
// under it. Each one made or destroyed takes a process-wide lock for a
// moment, so it is no lock for things made per request.

#include <mutex>

namespace tarn_agents::common {

class ForkSafeMutex {
 public:
  ForkSafeMutex();
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  // The fork handlers' view of every ForkSafeMutex alive (opaque).
  struct Registry;

 private:
  friend struct Registry;
  std::mutex mutex_;
  ForkSafeMutex* previous_ = nullptr;
  ForkSafeMutex* next_ = nullptr;
};

}  // namespace tarn_agents::common
