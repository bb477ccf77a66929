#pragma once
// A keyword argument read as a whole number the way int() reads it: an
// integer, a float cut toward zero, a boolean as 0 or 1, or a decimal text
// (surrounding white space, a sign and single underscores between digits
// allowed). Errors name the argument.

#include <boost/json/value.hpp>

#include <string_view>

namespace tarn_agents::memory_detail {

// common::ValueError for a text that is not a whole number, a float that is
// not finite or a value beyond int; common::TypeError for null, a list or a
// map.
int int_argument(const boost::json::value& value, std::string_view name);

}  // namespace tarn_agents::memory_detail
