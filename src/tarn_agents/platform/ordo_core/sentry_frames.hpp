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

// Names the frames: reads debug information, so the Sentry worker does it.
boost::json::array sentry_frames(const StackAddresses& stack);

// Reads the debug information frames are named from, for the calling
// thread (Boost.Stacktrace keeps it per thread). The first naming on a
// thread costs that reading (a second and more on a loaded machine); later
// ones cost milliseconds.
void prepare_frame_names() noexcept;

}  // namespace tarn_agents::ordo_core
