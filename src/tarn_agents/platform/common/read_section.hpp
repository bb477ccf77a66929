#pragma once
// Read sections and deferred frees: how a log line reads what another thread
// may replace at any moment (a logger's handlers, a handler's formatter)
// without a lock that a change or a fork could catch half-way.
//
// A reader enters a section, reads a copy published whole (Published<T>,
// published.hpp), and leaves. A change publishes a new copy in one atomic
// step and hands the replaced one to retire(), which frees it, there or at
// a later change, once every thread that could have read it has left its
// section (epoch-based reclamation). Nothing ever waits for a reader: a
// reader stalled for seconds only delays frees (what changes meanwhile
// retire is held until it leaves), and a reader frees nothing, so a line
// never runs an application's destructor. A forked child counts every other
// thread's section as left (those threads are not in the child).
//
// Each thread marks its sections in a record of its own (a cache line no
// other thread writes), so a line costs one store to that line. Sections
// nest (an emit that logs, a signal handler that logs mid-line): only the
// outermost marks and unmarks.

#include <cstdint>

namespace tarn_agents::common {

class ReadSection {
 public:
  ReadSection() noexcept : outermost_(enter()) {}
  ~ReadSection() {
    if (outermost_) leave();
  }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

 private:
  static bool enter() noexcept;
  static void leave() noexcept;
  bool outermost_;
};

// Frees `object` through `free` once no section entered before this call is
// still under way; frees whatever retired earlier is free by now. Runs the
// frees on the calling thread (destructors, which may be an application's
// code, run under no lock).
void retire(const void* object, void (*free)(const void*));

}  // namespace tarn_agents::common
