#include "tarn_agents/memory/detail/int_argument.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace tarn_agents::memory_detail {

namespace json = boost::json;

namespace {

int in_range(long double value, const json::value& given, std::string_view name) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw common::ValueError(std::string(name) + " is out of range: " + common::py_repr(given));
  }
  return static_cast<int>(value);
}

// Decimal digits with single underscores between them, after an optional sign.
bool parse_decimal(std::string_view text, long double& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') return false;
  long double value = 0;
  char previous = 0;
  for (char c : text) {
    if (c == '_') {
      if (previous == '_') return false;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
    } else {
      return false;
    }
    previous = c;
  }
  out = negative ? -value : value;
  return true;
}

std::string_view stripped(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

int int_argument(const json::value& value, std::string_view name) {
  switch (value.kind()) {
    case json::kind::int64: return in_range(static_cast<long double>(value.get_int64()), value, name);
    case json::kind::uint64: return in_range(static_cast<long double>(value.get_uint64()), value, name);
    case json::kind::bool_: return value.get_bool() ? 1 : 0;
    case json::kind::double_: {
      const double d = value.get_double();
      if (!std::isfinite(d)) throw common::ValueError(std::string(name) + " cannot be " + common::py_repr(value));
      return in_range(std::trunc(static_cast<long double>(d)), value, name);
    }
    case json::kind::string: {
      long double parsed = 0;
      if (!parse_decimal(stripped(value.get_string()), parsed)) {
        throw common::ValueError(std::string(name) + " must be a whole number, got " + common::py_repr(value));
      }
      return in_range(parsed, value, name);
    }
    default:
      throw common::TypeError(std::string(name) + " must be a whole number, got " + common::py_type_name(value));
  }
}

}  // namespace tarn_agents::memory_detail
