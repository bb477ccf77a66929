#pragma once
// Checks a tool's argument map against its JSON Schema before the tool runs,
// the way a typed argument model would: required fields, types (with the
// usual lenient conversions: "5" or 5.0 for an integer, 5 for a number),
// enumerations, bounds, text patterns, nested objects and lists. Missing fields that declare
// a default receive it; fields the schema does not declare are dropped unless
// the schema allows additional properties.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace tarn_agents::chat {

// Returns the checked (and completed) arguments. A mismatch is a
// common::ValidationError naming the field by its dotted path.
boost::json::object validate_tool_input(const boost::json::object& schema, boost::json::object input);

// The texts of a refusal, shared with the typed argument readers
// (typed_args.hpp): "Input should be a valid integer" for a JSON Schema type,
// "Input should be 'bar' or 'line'" for a list of choices.
inline constexpr const char* FIELD_REQUIRED_MESSAGE = "Field required";
std::string expected_type_message(std::string_view type);
std::string expected_choice_message(const boost::json::array& choices);

}  // namespace tarn_agents::chat
