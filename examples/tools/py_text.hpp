#pragma once
// The two text operations the weather tools apply to a city name, with the
// results Python's str.strip() and str.title() give.

#include <string>
#include <string_view>

namespace tarn_agents::examples {

// `text` without white space at either end (Unicode white space and the
// information separators U+001C..U+001F).
std::string py_strip(std::string_view text);

// Every cased letter that follows another cased letter in lower case, every
// other cased letter in title case; everything else unchanged.
std::string py_title(std::string_view text);

}  // namespace tarn_agents::examples
