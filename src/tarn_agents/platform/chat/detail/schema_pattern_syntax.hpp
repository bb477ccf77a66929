#pragma once
// A schema's pattern is an ECMA-262 regular expression. The two engines that
// run it read a neighbouring grammar; these rewrite the few places where the
// same text means something else to them, so that a pattern keeps its
// ECMA-262 meaning: `.` stops at \r, U+2028 and U+2029 as well as \n; `\s`
// is ECMA-262's white space and `\v` U+000B alone; `\uXXXX` and `\u{...}`
// name code points (a surrogate pair written as two escapes, the one code
// point); `[]` matches nothing and `[^]` any character; `$` is the end of the
// text only. For ICU also: `\d`, `\w`, `\b` and `\B` are ASCII's; group names
// become g1, g2, ... (ICU's take no `_` or `$`); a backreference to a group
// that did not take part matches empty (schema_pattern_groups.hpp); `X{n,}`
// of one atom is X{n}X*, which ICU runs without a stack frame per repetition.

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::chat::detail {

// The pattern in RE2's grammar, or nothing when it uses what RE2 does not
// have (lookahead, lookbehind, backreferences, control escapes).
std::optional<std::string> pattern_for_re2(std::string_view pattern);

// The pattern in ICU's grammar (which has all of ECMA-262's constructs).
std::string pattern_for_icu(std::string_view pattern);

}  // namespace tarn_agents::chat::detail
