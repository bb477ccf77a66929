#pragma once
// Python's text forms of floats: repr() for output and float() for input,
// so numbers read and written by the library look as they would in Python.

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::common {

// Python repr() of a float: the shortest digits that read back to the same
// value, fixed notation for decimal exponents -4..15 ("1.0", "0.0001",
// "123456789012345.0"), otherwise scientific with a signed two-digit or
// longer exponent ("1e-05", "1e+16", "1.5e+300"); "inf", "-inf", "nan", "-0.0".
std::string float_repr(double value);

// Python float() of a text: surrounding whitespace ignored, an optional sign,
// decimal digits with single underscores between digits, an optional
// fraction and exponent, or "inf" / "infinity" / "nan" in any case. Values
// too large become infinity and values too small zero. Returns nothing when
// the text is not a number.
std::optional<double> py_float_from_text(std::string_view text);

}  // namespace tarn_agents::common
