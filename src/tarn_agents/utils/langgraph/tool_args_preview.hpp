#pragma once
// A short preview of a tool call's arguments: long texts cut, long lists and
// maps shortened to their first few items with a note of how many were left
// out, at every depth.

#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tarn_agents {

// The first MAX_TOOL_ARGS_DISPLAY arguments, each previewed, then
// "...": "and {n} more args" when there are more.
boost::json::object format_tool_args(const boost::json::object& tool_args);

// A text, list or map previewed as below; any other value is kept unless its
// display text is longer than STRING_TRUNCATION_LENGTH, when it becomes that
// text cut like a long string.
boost::json::value truncate_value(const boost::json::value& value);

// A text longer than STRING_TRUNCATION_LENGTH code points becomes its first
// STRING_TRUNCATION_LENGTH - 3 followed by "...".
std::string truncate_string(std::string_view value);

// The first MAX_TOOL_ARGS_DISPLAY items previewed, then the text
// "... and {n} more {item_type}" when there are more.
boost::json::array truncate_collection(const boost::json::array& collection, std::string_view item_type);

// The first MAX_TOOL_ARGS_DISPLAY entries previewed, then "...":
// "and {n} more keys" when there are more.
boost::json::object truncate_dict(const boost::json::object& value);

}  // namespace tarn_agents
