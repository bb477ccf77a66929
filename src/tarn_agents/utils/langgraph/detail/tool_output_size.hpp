#pragma once
// The approximate size in bytes recorded with each stored tool output.

#include <cstdint>

#include <boost/json/value.hpp>

namespace tarn_agents {

// A text: its UTF-8 length. A map or a list: the length of its JSON text
// (one line, ", " and ": ", non-ASCII as \u escapes). Anything else: the
// footprint of its text form as a host text object (a fixed header plus one
// byte per character).
std::int64_t calculate_output_size(const boost::json::value& data);

}  // namespace tarn_agents
