#pragma once
// The pretty-printed literal form of a record, as the example clients print
// whole records: the literal form with the keys of every map sorted; when a
// value does not fit the width it is broken one entry a line, nested maps and
// lists indented under their opening bracket, and long texts are cut at
// blanks into adjacent literals.

#include <boost/json/value.hpp>

#include <string>

namespace tarn_agents::examples {

std::string pformat(const boost::json::value& value, int width = 80);

}  // namespace tarn_agents::examples
