#include "tarn_agents/utils/name_preprocessor/detail/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarn_agents::unicode_text {

namespace {

// Members of the word class, written for use inside a bracketed set.
constexpr std::string_view WORD_MEMBERS =
    "\\p{L}\\p{Numeric_Type=Decimal}\\p{Numeric_Type=Digit}\\p{Numeric_Type=Numeric}_";

bool is_letter(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool starts_with_letter(std::string_view text) {
  if (text.empty()) return false;
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return c >= 0 && is_letter(c);
}

std::string translate_word_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 'w') {
        if (in_class) {
          out += WORD_MEMBERS;
        } else {
          out += '[';
          out += WORD_MEMBERS;
          out += ']';
        }
      } else if (next == 'W') {
        // A negated set nests inside a bracketed class as well.
        out += "[^";
        out += WORD_MEMBERS;
        out += ']';
      } else {
        out += '\\';
        out += next;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a literal member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') {
        out += "\\]";
        ++i;
      }
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

}  // namespace tarn_agents::unicode_text
