#pragma once
// Stacks for error events: the return addresses of a stack, taken where an
// error is caught and reported, and the frames of a Sentry stack trace
// ("exception.values[].stacktrace") made from them: outermost first, as
// Sentry lists them, each with its address and, where the debug
// information tells, its function, file and line. The frames of the
// reporting itself (the capture, the logging handler) are left out.

#include <boost/json/array.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tarn_agents::ordo_core {

// Innermost first; shared, never changed.
using StackAddresses = std::shared_ptr<const std::vector<void*>>;

inline constexpr std::size_t MAX_STACK_FRAMES = 64;

// The calling thread's stack below the caller; null when it cannot be taken.
StackAddresses capture_stack() noexcept;

// Names the frames: reads debug information, so the Sentry worker asks for
// it, not the thread that reports. The debug information of every loaded
// module is read once for the process (detail/frame_names.hpp), by the first
// naming or ahead of it (prepare_frame_names); a naming waits for that
// reading (a second and more on a loaded machine) and for another naming
// under way, until `give_up` turns true (a sender's deadline passed): the
// frames then carry their addresses alone. Later namings cost milliseconds.
// A module loaded after that reading is not in what was read.
boost::json::array sentry_frames(const StackAddresses& stack, const std::function<bool()>& give_up = {});

// Has the debug information read now, on a thread that ends once it is
// read, unless read already or being read; returns at once.
void prepare_frame_names() noexcept;

}  // namespace tarn_agents::ordo_core
