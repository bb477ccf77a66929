#pragma once
// Unicode helpers behind the name rules. Names are UTF-8; every position and
// length here counts code points. The character classes follow the
// classification that the name rules are written against: a letter is any
// character of general category Lu, Ll, Lt, Lm or Lo; a word character is a
// letter, "_", or any character with a numeric type (decimal, digit, numeric).

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_agents::unicode_text {

// True when the first code point of `text` is a letter. False for an empty
// text and for a text that starts with an invalid UTF-8 sequence.
bool starts_with_letter(std::string_view text);

// The first `count` code points of `text` (the whole text when it is shorter).
// Never cuts inside a valid sequence; an invalid byte counts as one code point.
std::string cut_code_points(std::string_view text, std::size_t count);

// Rewrites the word-class escapes "\w" and "\W" of a pattern into explicit
// Unicode sets for the regular-expression engine, inside and outside
// bracketed classes; every other part of the pattern is kept as written.
std::string translate_word_classes(std::string_view pattern);

}  // namespace tarn_agents::unicode_text
