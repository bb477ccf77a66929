#pragma once
// The threads that MCP stdio children are started from (child_start.hpp
// makes the start itself).
//
// Linux's parent-death signal follows the thread that started a child, not
// the process. The threads that ask for a child (a loop's, a pool worker, a
// run_blocking's) may end long before the child should, so every child is
// started from a spawner, a thread of the library's own that lives as long
// as a child it started is not reaped. It is never joined: exit() (which
// destroys statics) leaves it running until the process itself ends, and
// then the kernel kills every child at once. An atexit hook would cover
// exit() and a return from main only, and would have to bound its own wait;
// the signal covers every end, a crash or a kill included, and waits for
// nothing.
//
// A spawner makes one start at a time; a start asked for while every
// spawner is busy gets a new one, so a start that is slow (an exec on a
// slow file system) holds no other back. A spawner with no child left and
// no start to make ends, after a tenth of a second in case another start
// comes (a process whose main thread called pthread_exit() then ends with
// its last thread); the next start makes a new one.
//
// A spawner runs with the signal mask of the thread that made it, as any
// thread the application makes would: a signal the application blocks on
// its threads to wait for it (sigwait) is blocked here too, and one it
// leaves to its handler or its default action is not kept pending by a
// thread that blocks everything. Only around the start itself is every
// signal blocked.
//
// In the child of a fork(), the spawners of the parent are not there: the
// child's first start makes its own, and never touches what it copied of
// the parent's (a lock another thread held at the fork stays held there).

#include "tarn_agents/platform/mcp/detail/child_start.hpp"

#include <sys/types.h>

#include <chrono>
#include <memory>

namespace tarn_agents::mcp::detail {

class SpawnerThread;

// A child a spawner started, counted there until it is reaped.
class SpawnedChild {
 public:
  SpawnedChild() noexcept = default;
  SpawnedChild(pid_t pid, std::shared_ptr<SpawnerThread> spawner) noexcept;
  ~SpawnedChild() { reaped(); }
  SpawnedChild(SpawnedChild&& other) noexcept;
  SpawnedChild& operator=(SpawnedChild&& other) noexcept;

  // -1 once reaped.
  pid_t pid() const noexcept { return pid_; }
  // False in the child of a fork() of the process that started it: it is
  // not that process's child, and must be neither signalled nor waited for.
  bool started_here() const noexcept;
  // It has been reaped (or found gone): its spawner no longer lives for it.
  void reaped() noexcept;

 private:
  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that started it
  std::shared_ptr<SpawnerThread> spawner_;
};

struct Launched {
  SpawnedChild child;  // its pid is -1 when the start failed
  int error = 0;       // why (an errno)
  // False when the start did not come back within its bound; a child that
  // starts later is killed and reaped by its spawner.
  bool in_time = true;
};

// Starts the child `start` describes from a spawner, waiting at most
// `bound` for it. std::system_error when no thread could be made.
Launched launch(std::unique_ptr<const ChildStart> start, std::chrono::milliseconds bound);

}  // namespace tarn_agents::mcp::detail
