#pragma once
// Checks a tool's argument map against its JSON Schema before the tool runs,
// with JSON Schema's verdict for the keywords it reads (docs/architecture.md,
// "Tools"), and leniencies a typed argument model has: decimal text for a
// number or an integer ("5", "-1.5e3"), a whole double passed on as an
// integer, a missing field with a default receiving it, and a field the
// schema does not declare (or that "additionalProperties": false forbids)
// dropped. A union ("anyOf", "oneOf") passes on the alternative the value
// fits best, so that no field another alternative declares is lost.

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
