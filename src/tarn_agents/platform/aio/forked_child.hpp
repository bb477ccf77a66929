#pragma once
// A process forked from a program with threads has one thread: the one that
// called fork(). What the other threads were doing at that moment stays in
// the child's copy of memory, undone for ever: a lock one of them held, a
// queue it served, a condition it waited on, a connection it wrote to. What
// the library keeps for the process (the blocking pool, the frame names'
// lock, a telemetry worker, a kept connection) notes which process it was
// made in; used in a forked child, it makes its own there, as on first use,
// and leaves the inherited one alone: never used again, never destroyed
// (destroying a condition a thread of the parent waited on would wait for
// that thread), kept reachable so that it is no leak.
//
//   if (state->made_in != aio::process_generation()) {
//     aio::LeftToTheParent left;          // may throw: nothing changed yet
//     ... make this process's own state ...
//     std::move(left).keep(old_state);   // never throws
//   }

#include <memory>

namespace tarn_agents::aio {

// Which process of the program this is, as far as forks go
// (common/process_generation.hpp): known in a forked child from its first
// fork handler on, so that one the application registered before the
// library's can already hand work to the pool.
unsigned process_generation() noexcept;

// Room for one inherited object, kept for the rest of the process.
class LeftToTheParent {
 public:
  LeftToTheParent();  // std::bad_alloc when there is no room
  ~LeftToTheParent();
  LeftToTheParent(const LeftToTheParent&) = delete;
  LeftToTheParent& operator=(const LeftToTheParent&) = delete;

  // Keeps `object` (a raw pointer is kept with an empty owner: aliasing).
  void keep(std::shared_ptr<const void> object) && noexcept;

  struct Node;  // opaque

 private:
  Node* node_;
};

}  // namespace tarn_agents::aio
