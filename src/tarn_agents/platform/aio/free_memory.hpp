#pragma once
// Gives the memory the allocator holds free back to the system after large
// work. glibc keeps the blocks of a request of megabytes (and the copies made
// of it) in its arenas once they are freed: after its first frees of such
// blocks it serves blocks of that size from the arenas rather than mapping
// them, and gives an arena's memory back only from its top, so a burst of
// large requests leaves the process that much larger for good. A trim
// (malloc_trim) gives back every free page of every arena but the free top
// of each arena other than the main one (the arenas of the loop threads,
// where a request's blocks are): those are given back by a free made on each
// loop's own thread (see LoopMarker) with glibc's trim threshold lowered
// until large work ends again.
//
// `return_free_memory_soon` asks for a trim on the blocking-work pool (it
// takes every arena's lock in turn, which no loop should wait for) once no
// one asked for one for `delay`: large work that goes on is not trimmed
// under its feet (the memory it would take again costs a page fault a page).
// Elsewhere than glibc it does nothing.
//
// `keep_freed_blocks_for_large_work` (a server calls it when it starts) has
// glibc serve blocks of up to 64 MiB from its arenas and keep what is freed
// at an arena's top rather than hand it back at once: otherwise every block
// of a large message comes as fresh pages, a page fault for each 4 KiB,
// which was half of what a 1 MB message cost a server. What is kept goes back
// with the trim above once large work stops. It leaves the allocator as it
// is where the process was started with its own malloc settings
// (GLIBC_TUNABLES naming glibc.malloc, or MALLOC_MMAP_THRESHOLD_ /
// MALLOC_TRIM_THRESHOLD_).

#include <chrono>
#include <cstddef>

namespace tarn_agents::aio {

// Work whose memory is worth a trim once it is freed: a request or a stored
// task of this many bytes and more.
inline constexpr std::size_t LARGE_WORK_BYTES = 256 * 1024;

void return_free_memory_soon(std::chrono::milliseconds delay = std::chrono::milliseconds(500));

// Once per process; later calls do nothing.
void keep_freed_blocks_for_large_work();

}  // namespace tarn_agents::aio
