#pragma once
// The wire form of JSON (common::json_text) appended to a text, for writers
// that put a large text together piece by piece without building its
// values first. Same writer, same bytes as json_text.
//
//   std::string out = "{\"name\":";
//   common::append_json_string(out, name);
//   out += ",\"data\":";
//   common::append_json_text(out, attributes);
//   out += '}';

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace tarn_agents::common {

void append_json_text(std::string& out, const boost::json::value& value);
void append_json_text(std::string& out, const boost::json::object& object);
// A text as json_text writes a string value.
void append_json_string(std::string& out, std::string_view text);
// A number as json_text writes a double (null when not finite).
void append_json_float(std::string& out, double value);

}  // namespace tarn_agents::common
