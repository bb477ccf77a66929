#include "examples/tools/py_text.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

#include <unicode/uchar.h>

namespace common = tarn_agents::common;

namespace tarn_agents::examples {

namespace {

bool is_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string py_strip(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-space code point
  bool seen = false;
  std::size_t at = 0;
  while (at < text.size()) {
    auto d = common::utf8_decode(text.substr(at));
    if (!is_space(d.code_point)) {
      if (!seen) begin = at;
      seen = true;
      end = at + d.size;
    }
    at += d.size;
  }
  if (!seen) return {};
  return common::utf8_sanitize(text.substr(begin, end - begin));
}

std::string py_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool previous_is_cased = false;
  while (!text.empty()) {
    auto d = common::utf8_decode(text);
    auto c = static_cast<UChar32>(d.code_point);
    if (u_hasBinaryProperty(c, UCHAR_CASED)) {
      common::utf8_append(out, static_cast<char32_t>(previous_is_cased ? u_tolower(c) : u_totitle(c)));
      previous_is_cased = true;
    } else {
      common::utf8_append(out, d.code_point);
      previous_is_cased = false;
    }
    text.remove_prefix(d.size);
  }
  return out;
}

namespace {

template <typename Map>
std::string map_code_points(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  while (!text.empty()) {
    auto d = common::utf8_decode(text);
    common::utf8_append(out, static_cast<char32_t>(map(static_cast<UChar32>(d.code_point), first)));
    first = false;
    text.remove_prefix(d.size);
  }
  return out;
}

}  // namespace

std::string py_lower(std::string_view text) {
  return map_code_points(text, [](UChar32 c, bool) { return u_tolower(c); });
}

std::string py_upper(std::string_view text) {
  return map_code_points(text, [](UChar32 c, bool) { return u_toupper(c); });
}

std::string py_capitalize(std::string_view text) {
  return map_code_points(text, [](UChar32 c, bool first) { return first ? u_totitle(c) : u_tolower(c); });
}

bool py_isalnum(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      break;
  }
  return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace tarn_agents::examples
