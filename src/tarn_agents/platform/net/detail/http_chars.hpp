#pragma once
// The character classes of HTTP's grammar (RFC 9110 5.5, 5.6; RFC 9112),
// shared by the readers of a message's lines and of its head.

#include <string_view>

namespace tarn_agents::net::detail {

// SP or HTAB: whitespace inside a line (OWS, BWS).
constexpr bool is_space(unsigned char c) noexcept { return c == ' ' || c == '\t'; }

// Any control byte but HTAB, and DEL: never inside a line.
constexpr bool is_control(unsigned char c) noexcept { return (c < 0x20 && c != '\t') || c == 0x7f; }

// RFC 9110 5.6.2.
constexpr bool is_tchar(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// A visible ASCII character (VCHAR).
constexpr bool is_vchar(unsigned char c) noexcept { return c > 0x20 && c < 0x7f; }

constexpr int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// `text` without the whitespace (OWS) around it.
constexpr std::string_view without_ows(std::string_view text) noexcept {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace tarn_agents::net::detail
