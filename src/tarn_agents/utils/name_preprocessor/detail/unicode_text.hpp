#pragma once
// Unicode character classes behind the name rules (names are UTF-8). A
// letter is any
// character of general category Lu, Ll, Lt, Lm or Lo; a word character is a
// letter, "_", or any character with a numeric type (decimal, digit, numeric).

#include <string>
#include <string_view>

namespace tarn_agents::unicode_text {

// True when the first code point of `text` is a letter. False for an empty
// text and for a text that starts with an invalid UTF-8 sequence.
bool starts_with_letter(std::string_view text);

// Rewrites the word-class escapes "\w" and "\W" of a pattern into explicit
// Unicode sets for the regular-expression engine, inside and outside
// bracketed classes; every other part of the pattern is kept as written.
std::string translate_word_classes(std::string_view pattern);

}  // namespace tarn_agents::unicode_text
