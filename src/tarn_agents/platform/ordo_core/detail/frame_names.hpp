#pragma once
// The names of code addresses (function, source file, line) from the debug
// information of the modules loaded in the process, read once for the
// process, on first use or ahead of it, and kept for it.
//
// libbacktrace keeps what it reads in one state for the process, which it
// never frees (about 20 MB, and 0.4 s of CPU to read, for the library and a
// test program): read by every thread that names frames, as Boost.Stacktrace
// does (its state is thread_local), it cost that much again for each Sentry
// worker, that is for each start of telemetry. Here any thread names frames
// from the one state, one naming at a time; no thread is kept for it.
//
// A forked child names frames from what its parent had read (its memory is
// the child's too): a fork() waits (a few seconds at most) for a reading
// under way, which holds the dynamic loader's lock while it lasts.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::ordo_core::detail {

struct FrameName {
  std::string function;  // demangled; empty when unknown
  std::string file;
  std::size_t line = 0;
};

// How long a naming waits at most for the reading (or another naming) on
// another thread: far longer than a reading takes on a loaded machine.
inline constexpr std::chrono::seconds FRAME_NAMING_WAIT{30};

// Has the debug information read now, on a thread of its own that ends
// once it is read, unless it is read or being read; returns at once.
void read_frame_names_soon() noexcept;

// The names of `calls` (code addresses), in order, named on the calling
// thread, which reads the debug information first unless it is read.
// Nothing when the naming could not begin: `give_up` turned true, or
// FRAME_NAMING_WAIT passed, while another thread read or named.
std::optional<std::vector<FrameName>> name_frames(const std::vector<const void*>& calls,
                                                  const std::function<bool()>& give_up);

}  // namespace tarn_agents::ordo_core::detail
