#include "tarn_agents/platform/common/detail/json_number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tarn_agents::common::detail {

namespace {

// Boost 1.81 (basic_parser_impl.hpp, dec_to_float) reads a number as m and
// e, m the integer its digits form and e its exponent less the count of its
// fraction's digits, and returns double(m) multiplied by 10^e, or divided by
// 10^-e for e in [-22, -1]. A text of at most 15 characters has at most 15
// digits, so m < 10^15 < 2^53 is a double exactly (no digit is dropped: Boost
// drops them past 2^53); for |e| <= 22, 10^|e| is exact too, and one IEEE
// operation on exact operands gives the nearest double. A reading within
// [1e-6, 1e21] bounds e: m >= 1 gives 10^e <= value, so e <= 21; m < 10^15
// gives value < 10^(e+15), so e >= -21 (a factor of ten to spare on both
// sides for Boost's own rounding). Zero, -0.0 and Boost's NaN for "0e400"
// fall outside and are read from the text.
bool estimate_is_exact(std::string_view text, double estimate) {
  const double magnitude = std::fabs(estimate);
  return text.size() <= 15 && magnitude >= 1e-6 && magnitude <= 1e21;
}

}  // namespace

double exact_json_double(std::string_view text, double estimate) {
  if (estimate_is_exact(text, estimate)) return estimate;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc::result_out_of_range) return value;
  // Beyond the range, from_chars leaves the value alone. Boost's estimate is
  // off by units in the last place, not by hundreds of orders of magnitude,
  // so it tells an overflow from an underflow.
  const double rounded = std::fabs(estimate) > 1 ? std::numeric_limits<double>::infinity() : 0.0;
  return text.front() == '-' ? -rounded : rounded;
}

}  // namespace tarn_agents::common::detail
