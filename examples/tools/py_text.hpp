#pragma once
// Text operations of the example tools with the results Python's str
// methods give: strip() and title() for city names, lower(), upper() and
// capitalize() for names built from titles and symbols, isalnum() for the
// characters a text chart counts.

#include <string>
#include <string_view>

namespace tarn_agents::examples {

// `text` without white space at either end (Unicode white space and the
// information separators U+001C..U+001F).
std::string py_strip(std::string_view text);

// Every cased letter that follows another cased letter in lower case, every
// other cased letter in title case; everything else unchanged.
std::string py_title(std::string_view text);

// Every cased letter in lower case (upper case).
std::string py_lower(std::string_view text);
std::string py_upper(std::string_view text);

// The first character in title case, the rest in lower case.
std::string py_capitalize(std::string_view text);

// Alphabetic (general categories Lu, Ll, Lt, Lm, Lo) or numeric (numeric
// type decimal, digit or numeric).
bool py_isalnum(char32_t code_point);

}  // namespace tarn_agents::examples
