#include "examples/tools/integer_sum.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>
#include <cmath>

namespace common = tarn_agents::common;

namespace tarn_agents::examples {

std::string exact_sum_text(__int128 a, __int128 b) {
  __int128 sum = a + b;
  bool negative = sum < 0;
  // The magnitude of a sum of two 64-bit values stays far below 2^127.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-sum) : static_cast<unsigned __int128>(sum);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

__int128 json_integer(const boost::json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_double()) {
    double d = value.get_double();
    // Both bounds are exact doubles: -2^63 and 2^64.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 18446744073709551616.0) {
      return d < 0 ? static_cast<__int128>(static_cast<std::int64_t>(d))
                   : static_cast<__int128>(static_cast<std::uint64_t>(d));
    }
    throw common::ValueError("integer out of range: " + common::py_repr(value));
  }
  throw common::ValueError("not an integer: " + common::py_repr(value));
}

}  // namespace tarn_agents::examples
