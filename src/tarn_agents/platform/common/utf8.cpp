#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents::common {

namespace {

struct LeadRule {
  std::size_t size;           // total sequence length, 0 when the byte cannot lead
  unsigned char second_low;   // allowed range of the second byte
  unsigned char second_high;
  char32_t initial_bits;
};

// Well-formed sequences by lead byte (the Unicode table of well-formed UTF-8).
LeadRule lead_rule(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF, lead & 0x1Fu};
  if (lead == 0xE0) return {3, 0xA0, 0xBF, 0};
  if (lead == 0xED) return {3, 0x80, 0x9F, lead & 0x0Fu};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF, lead & 0x0Fu};
  if (lead == 0xF0) return {4, 0x90, 0xBF, 0};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF, lead & 0x07u};
  if (lead == 0xF4) return {4, 0x80, 0x8F, 4};
  return {0, 0, 0, 0};
}

template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    Utf8Decoded d = utf8_decode(text);
    visit(d, text.substr(0, d.size));
    text.remove_prefix(d.size);
  }
}

}  // namespace

Utf8Decoded utf8_decode(std::string_view text) noexcept {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  const LeadRule rule = lead_rule(lead);
  if (rule.size == 0) return {REPLACEMENT_CHARACTER, 1, false};
  char32_t code_point = rule.initial_bits;
  for (std::size_t i = 1; i < rule.size; ++i) {
    if (i >= text.size()) return {REPLACEMENT_CHARACTER, i, false};
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned char low = i == 1 ? rule.second_low : 0x80;
    const unsigned char high = i == 1 ? rule.second_high : 0xBF;
    if (byte < low || byte > high) return {REPLACEMENT_CHARACTER, i, false};
    code_point = (code_point << 6) | (byte & 0x3Fu);
  }
  return {code_point, rule.size, true};
}

bool utf8_is_valid(std::string_view text) noexcept {
  while (!text.empty()) {
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    Utf8Decoded d = utf8_decode(text);
    if (!d.valid) return false;
    text.remove_prefix(d.size);
  }
  return true;
}

std::size_t utf8_length(std::string_view text) noexcept {
  std::size_t count = 0;
  for_each_code_point(text, [&](const Utf8Decoded&, std::string_view) { ++count; });
  return count;
}

std::string utf8_cut(std::string_view text, std::size_t max_code_points) {
  // Every byte is at least one code point, so a limit this large keeps all.
  if (max_code_points >= text.size()) return utf8_sanitize(text);
  std::string out;
  out.reserve(max_code_points * 4);
  std::size_t count = 0;
  while (!text.empty() && count < max_code_points) {
    Utf8Decoded d = utf8_decode(text);
    if (d.valid)
      out.append(text.substr(0, d.size));
    else
      utf8_append(out, REPLACEMENT_CHARACTER);
    text.remove_prefix(d.size);
    ++count;
  }
  return out;
}

std::string utf8_sanitize(std::string_view text) {
  if (utf8_is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for_each_code_point(text, [&](const Utf8Decoded& d, std::string_view bytes) {
    if (d.valid)
      out.append(bytes);
    else
      utf8_append(out, REPLACEMENT_CHARACTER);
  });
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_encode(char32_t code_point) {
  std::string out;
  utf8_append(out, code_point);
  return out;
}

bool is_python_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Decoded decoded = utf8_decode(text);
    if (!decoded.valid || !is_python_space(decoded.code_point)) return false;
    text.remove_prefix(decoded.size);
  }
  return true;
}

}  // namespace tarn_agents::common
