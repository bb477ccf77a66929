#pragma once
// Checks a tool's argument schema when the tool is made, so that a schema no
// model call could ever satisfy (a misspelt type, `required` naming a field
// that `"additionalProperties": false` forbids, `properties` that is not a
// map, a pattern that is not a regular expression) is refused there rather
// than at the first call.
//
// The keywords of JSON Schema (drafts 4 to 2020-12) are checked for their
// form wherever a schema may stand; keywords it does not know are left alone,
// so vendor extensions and annotations pass.

#include "tarn_agents/platform/chat/schema_patterns.hpp"

#include <boost/json/object.hpp>

#include <string_view>

namespace tarn_agents::chat {

// common::ValueError naming the tool, the keyword by its dotted place in the
// schema ("properties.city.type") and what is wrong with it. Returns the
// schema's patterns, compiled: kept with the tool, they spare its calls
// compiling them again. Compiling spends from `allowance` when there is one.
SchemaPatterns check_tool_schema(std::string_view tool_name, const boost::json::object& schema,
                                 PatternCompileAllowance* allowance = nullptr);

}  // namespace tarn_agents::chat
