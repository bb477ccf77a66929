#pragma once
// Python's text forms of JSON values, written once for every layer: the
// json.dumps output that peers and logs see, and str() / repr() as they
// appear in messages to users.
//
// This is the one JSON writer of the library (A2A answers and events, HTTP
// bodies, log lines, stored outputs): what it writes is always valid JSON in
// valid UTF-8. Numbers beyond a double are refused where outside input is
// read (common::find_number_out_of_range), so the only non-finite doubles it
// can meet are computed in the process; those are written as null, as
// JSON.stringify writes them, never as NaN or Infinity.

#include "tarn_agents/platform/common/py_number.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::common {

struct DumpsOptions {
  // Write every character outside printable ASCII as a \uXXXX escape
  // (surrogate pairs above U+FFFF). When false, such characters are written
  // as UTF-8 and only control characters, '"' and '\\' are escaped.
  bool ensure_ascii = true;
  // One item per line, this many spaces per nesting level, "," between
  // items; nothing means everything on one line with ", " and ": ".
  std::optional<int> indent;
  // On one line with "," and ":" and no spaces, as json.dumps with
  // separators=(",", ":") writes (ignored with an indent).
  bool compact = false;
};

// json.dumps(value): keys in insertion order, floats as Python repr,
// non-finite floats as null. Bytes that are not valid UTF-8 are written as
// U+FFFD.
std::string dumps(const boost::json::value& value, const DumpsOptions& options = {});

// The wire form: compact, UTF-8 kept as it is (dumps with ensure_ascii
// false and compact separators).
std::string json_text(const boost::json::value& value);
// The same for an object, written where it is (a request body, say) rather
// than copied into a value first.
std::string json_text(const boost::json::object& object);

// repr(value) of the Python object the value stands for: {'a': 1, 'b': [True, None]}.
std::string py_repr(const boost::json::value& value);

// str(value): the text itself for a string, repr() for everything else.
std::string py_str(const boost::json::value& value);

// repr() of a text: single quotes unless it contains a single quote and no
// double quote; backslash escapes for quotes, control and unprintable characters.
std::string py_repr_string(std::string_view text);

// Python type name of the value: "dict", "list", "str", "int", "float",
// "bool" or "NoneType".
std::string py_type_name(const boost::json::value& value);

// Python's truthiness of the value: null, false, 0, 0.0, "", [] and {} are
// false, everything else true.
bool is_truthy(const boost::json::value& value) noexcept;

}  // namespace tarn_agents::common
