#pragma once
// The `pattern` keyword of a JSON Schema (and the names of its
// `patternProperties`): an ECMA-262 regular expression, as the schemas of
// typed models write them with Unicode property escapes (\p{L}), named groups
// and lookbehind. std::regex reads the older grammar without those; a pattern
// it cannot read is read by ICU's engine, which has them.

#include <string_view>

namespace tarn_agents::chat::detail {

// Whether one of the engines reads `pattern`.
bool schema_pattern_compiles(std::string_view pattern);

// Whether `pattern` is found in `text`, anywhere unless it is anchored (JSON
// Schema's reading). A pattern no engine reads is found nowhere.
bool schema_pattern_found(std::string_view pattern, std::string_view text);

}  // namespace tarn_agents::chat::detail
