#pragma once
// Checks a tool's argument map against its JSON Schema before the tool runs,
// the way a typed argument model would: required fields, types (with the
// usual lenient conversions: "5" or 5.0 for an integer, 5 for a number),
// enumerations, bounds, text patterns, nested objects and lists. Missing fields that declare
// a default receive it; fields the schema does not declare are dropped unless
// the schema allows additional properties.

#include <boost/json/object.hpp>

namespace tarn_agents::chat {

// Returns the checked (and completed) arguments. A mismatch is a
// common::ValidationError naming the field by its dotted path.
boost::json::object validate_tool_input(const boost::json::object& schema, boost::json::object input);

}  // namespace tarn_agents::chat
