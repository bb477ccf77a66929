#pragma once
// UTF-8 helpers that count and cut text by code points, as the user-facing
// text limits do. Bytes that are not valid UTF-8 read as U+FFFD, one per
// maximal invalid subpart (the same rule as a "replace" decoder), so output
// built from them is always valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_agents::common {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Utf8Decoded {
  char32_t code_point;  // U+FFFD when `valid` is false
  std::size_t size;     // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point at the start of `text`, which must not be empty.
Utf8Decoded utf8_decode(std::string_view text) noexcept;

// Whether every byte of `text` belongs to a well-formed sequence
// (no surrogates, no overlong forms, nothing above U+10FFFF).
bool utf8_is_valid(std::string_view text) noexcept;

// Number of code points; each invalid subpart counts as one.
std::size_t utf8_length(std::string_view text) noexcept;

// The first `max_code_points` code points of `text`, never splitting a
// sequence; invalid bytes become U+FFFD.
std::string utf8_cut(std::string_view text, std::size_t max_code_points);

// `text` with every invalid subpart replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);

// White space as Python's str.isspace, strip and split see it (the
// White_Space property and the information separators U+001C..U+001F).
bool is_python_space(char32_t code_point) noexcept;

// Whether `text` is empty or holds only such white space.
bool is_blank(std::string_view text) noexcept;

// Appends the encoding of `code_point`; surrogates and values above U+10FFFF
// are written as U+FFFD.
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(char32_t code_point);

}  // namespace tarn_agents::common
