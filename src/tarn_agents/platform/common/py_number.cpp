#include "tarn_agents/platform/common/py_number.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tarn_agents::common {

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, in the form "d.ddde+XX".
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exponent);

  std::string out = std::signbit(value) ? "-" : "";
  const int ndigits = static_cast<int>(digits.size());
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (ndigits > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 < ndigits) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - ndigits), '0');
    out += ".0";
  }
  return out;
}

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view strip_leading_space(std::string_view text) {
  while (!text.empty()) {
    if (is_ascii_space(text.front())) {
      text.remove_prefix(1);
      continue;
    }
    const Utf8Decoded d = utf8_decode(text);
    if (!d.valid || d.code_point < 0x80 || !is_python_space(d.code_point)) break;
    text.remove_prefix(d.size);
  }
  return text;
}

std::string_view strip_trailing_space(std::string_view text) {
  while (!text.empty()) {
    if (is_ascii_space(text.back())) {
      text.remove_suffix(1);
      continue;
    }
    // Walk back to the lead byte of the last sequence (at most 4 bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const Utf8Decoded d = utf8_decode(text.substr(start));
    if (!d.valid || d.code_point < 0x80 || start + d.size != text.size() || !is_python_space(d.code_point)) break;
    text.remove_suffix(d.size);
  }
  return text;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies a run of digits with single underscores between digits from `text`
// at `pos` into `out`; returns how many digits were read, or -1 when an
// underscore is misplaced.
int read_digits(std::string_view text, std::size_t& pos, std::string& out) {
  int count = 0;
  while (pos < text.size()) {
    if (is_digit(text[pos])) {
      out.push_back(text[pos++]);
      ++count;
    } else if (text[pos] == '_' && count > 0 && pos + 1 < text.size() && is_digit(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  if (pos < text.size() && text[pos] == '_') return -1;
  return count;
}

// For a cleaned number text whose value did not fit a double: whether its
// decimal exponent is non-negative (too large) rather than negative (too small).
bool clean_magnitude_is_large(std::string_view clean) {
  const auto e_pos = clean.find('e');
  const std::string_view mantissa = clean.substr(0, e_pos);
  const auto point = std::min(mantissa.find('.'), mantissa.size());
  long long exponent = 0;
  const auto first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  exponent = first < point ? static_cast<long long>(point - first - 1) : -static_cast<long long>(first - point);
  if (e_pos != std::string_view::npos) {
    std::string_view exp_text = clean.substr(e_pos + 1);
    const bool exp_negative = !exp_text.empty() && exp_text[0] == '-';
    if (!exp_text.empty() && (exp_text[0] == '-' || exp_text[0] == '+')) exp_text.remove_prefix(1);
    long long written = 0;
    for (char c : exp_text) written = std::min(written * 10 + (c - '0'), 1'000'000'000LL);
    exponent += exp_negative ? -written : written;
  }
  return exponent >= 0;
}

}  // namespace

std::optional<double> py_float_from_text(std::string_view text) {
  text = strip_trailing_space(strip_leading_space(text));
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(text, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  // Rebuild the number without underscores, checking the grammar on the way.
  std::string clean;
  clean.reserve(text.size());
  std::size_t pos = 0;
  const int int_digits = read_digits(text, pos, clean);
  if (int_digits < 0) return std::nullopt;
  int frac_digits = 0;
  if (pos < text.size() && text[pos] == '.') {
    clean.push_back('.');
    ++pos;
    if (pos < text.size() && text[pos] == '_') return std::nullopt;
    frac_digits = read_digits(text, pos, clean);
    if (frac_digits < 0) return std::nullopt;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    clean.push_back('e');
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) clean.push_back(text[pos++]);
    if (read_digits(text, pos, clean) <= 0) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  double value = 0.0;
  const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (end != clean.data() + clean.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range in one direction or the other: the decimal magnitude of
    // the value tells which (Python gives infinity or zero).
    value = clean_magnitude_is_large(clean) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace tarn_agents::common
