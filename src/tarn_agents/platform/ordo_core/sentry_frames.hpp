#pragma once
// Stacks for error events: the return addresses of a stack, taken where an
// error is caught and reported, and the frames of a Sentry stack trace
// ("exception.values[].stacktrace") made from them: outermost first, as
// Sentry lists them, each with its address and, where the debug
// information tells, its function, file and line. The frames of the
// reporting itself (the capture, the logging handler) are left out.

#include <boost/json/array.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace tarn_agents::ordo_core {

// Innermost first; shared, never changed.
using StackAddresses = std::shared_ptr<const std::vector<void*>>;

inline constexpr std::size_t MAX_STACK_FRAMES = 64;

// The calling thread's stack below the caller; null when it cannot be taken.
StackAddresses capture_stack() noexcept;

// Names the frames: reads debug information, so the Sentry worker asks for
// it, not the thread that reports. Every caller's frames are named on one
// thread of the process, started at the first naming or preparation and
// never ended, which reads the debug information of every loaded module
// once, as soon as it starts, and keeps it for the process (Boost.Stacktrace
// keeps it per thread and never frees it: read by each thread that named
// frames, it cost each one about 20 MB and 0.4 s of CPU). A naming waits
// for that reading (a second and more on a loaded machine); later ones cost
// milliseconds. A module loaded after that reading is not in what was read.
boost::json::array sentry_frames(const StackAddresses& stack);

// Has the debug information read now, on the naming thread, unless read
// already; returns at once.
void prepare_frame_names() noexcept;

}  // namespace tarn_agents::ordo_core
