#pragma once
// Whether a text still shows a credential in any form a peer may have echoed
// it in: its own characters (a run of 8: place a key so that a cut in the
// wrong place would leave 8 of them), percent-encoded (any run of 8 of the upper- or lower-case hex
// form), or inside base64 (any run of 8 of the characters that depend on the
// key's bytes alone, at each of the three places in a 3-byte group, in the
// standard and the URL-safe alphabet). The encoders here are the test's own.
//
//   EXPECT_EQ(tarn_agents::testing::leaked_form(error_text, key), "");

#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::testing {

inline std::string percent_encoded(std::string_view text, bool lower_hex = false) {
  const char* digits = lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

inline std::string base64_encoded(std::string_view bytes, bool url_safe = false) {
  const char* alphabet = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                  : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (const char ch : bytes) {
    bits = bits << 8 | static_cast<unsigned char>(ch);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += alphabet[(bits >> held) & 0x3F];
    }
  }
  if (held > 0) out += alphabet[(bits << (6 - held)) & 0x3F];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// The first form of `key` found in `text`, described; empty when none is.
inline std::string leaked_form(std::string_view text, const std::string& key) {
  constexpr std::size_t RUN = 8;
  auto shows_run_of = [&](const std::string& form) {
    for (std::size_t at = 0; at + RUN <= form.size(); ++at) {
      if (text.find(form.substr(at, RUN)) != std::string_view::npos) return true;
    }
    return false;
  };
  if (shows_run_of(key)) return "the key's own characters";
  for (bool lower : {false, true}) {
    if (shows_run_of(percent_encoded(key, lower))) return "the key percent-encoded";
  }
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (bool url_safe : {false, true}) {
      const std::string encoded = base64_encoded(std::string(offset, '\0') + key, url_safe);
      const std::size_t first = (8 * offset + 5) / 6, end = 8 * (offset + key.size()) / 6;
      if (shows_run_of(encoded.substr(first, end - first))) {
        return "the key in base64 at byte " + std::to_string(offset) + (url_safe ? " (URL-safe)" : "");
      }
    }
  }
  return "";
}

}  // namespace tarn_agents::testing
