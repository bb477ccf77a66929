#pragma once
// What both readers of a tool's JSON Schema (the check made when the tool is
// made, and the validation of each call's arguments) read the same way: the
// dotted place of a keyword in an error text, and a keyword's number.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::chat::json_schema {

inline std::string join_path(const std::string& base, std::string_view key) {
  return base.empty() ? std::string(key) : base + "." + std::string(key);
}

inline std::optional<double> number_of(const boost::json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.as_int64());
  if (v.is_uint64()) return static_cast<double>(v.as_uint64());
  if (v.is_double()) return v.as_double();
  return std::nullopt;
}

}  // namespace tarn_agents::chat::json_schema
