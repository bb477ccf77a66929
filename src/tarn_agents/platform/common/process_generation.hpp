#pragma once
// Which process of the program this is, as far as forks go: the process the
// program started as has 0, the child of a fork() its parent's plus one.
// Known from the child's first instruction after the copy: a pthread_atfork
// child handler the application registered before the library's, which runs
// before the library's own, already sees the child's generation (the
// library's prepare handler notes which process forks; the child, finding
// another process id, counts itself on first ask). Children of vfork() and
// posix_spawn() share or replace the memory at once and run no such handler.

namespace tarn_agents::common {

unsigned process_generation() noexcept;

// The generation as counted so far, without asking the process id: the
// same but in a child that has not yet asked, where it is still the
// parent's. For a path run on every line that only needs the exact answer
// when it is about to wait (a lock found held).
unsigned process_generation_counted() noexcept;

}  // namespace tarn_agents::common
