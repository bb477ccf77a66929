#pragma once
// A JSON number's double, as std::from_chars reads its text: the double
// nearest to its decimal value (ties to even). Beyond the range of a double
// it is an infinity (or a zero below it), so that find_number_out_of_range
// names the field.

#include <string_view>

namespace tarn_agents::common::detail {

// `text` is a number Boost.JSON's parser has accepted, with a fraction or an
// exponent or too large for a uint64; `estimate` is Boost 1.81's reading of
// it, kept when it is provably exact.
double exact_json_double(std::string_view text, double estimate);

}  // namespace tarn_agents::common::detail
