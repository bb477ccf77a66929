#pragma once
// Python's pickle format for the values the system stores (None, booleans,
// 64-bit integers, floats, text, lists and string-keyed maps), so that a
// Python reader of the same bucket gets the same value back and we read what
// Python writes of such data.
//
// The reader is data-only: it runs no code and builds no object. Every opcode
// outside that set (globals, classes, reduce, build, persistent ids, bytes,
// tuples, sets, text-protocol opcodes) is refused, as are integers beyond 64
// bits and map keys that are not text.

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace tarn_agents {

// Protocol 4, one frame: PROTO 4, FRAME, the value, STOP.
std::string pickle_dumps(const boost::json::value& value);

// The value of a pickle of protocol 2 to 5 (what CPython 3.11 writes for the
// kinds above). Throws common::ValueError saying what is wrong and where.
boost::json::value pickle_loads(std::string_view data);

}  // namespace tarn_agents
