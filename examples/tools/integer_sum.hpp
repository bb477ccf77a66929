#pragma once
// Exact sums of JSON integers, written as decimal text.

#include <boost/json/value.hpp>

#include <string>

namespace tarn_agents::examples {

// The decimal text of a + b; a and b are signed or unsigned 64-bit integers,
// whose sum always fits 128 bits.
std::string exact_sum_text(__int128 a, __int128 b);

// The integer a JSON value holds (an integral double within 64 bits counts);
// common::ValueError otherwise.
__int128 json_integer(const boost::json::value& value);

}  // namespace tarn_agents::examples
