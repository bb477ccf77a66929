/*
 * Converts bytes to padded base64 and back through a 24-bit number per group: three bytes in, four
 * 6-bit symbols out, or the reverse. The decoder looks symbols up in a table derived at compile
 * time from the encoder's alphabet, so the two cannot drift apart. It stops at the first fault it
 * meets and reports it through refuse.
 */
#include "tarn_agents/artifacts/base64.hpp"

#include <array>
#include <cstdint>

namespace tarn_agents {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  // -1 marks a byte outside the alphabet. Zero cannot serve, as it is the value of 'A'.
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto DECODE = decode_table();

std::optional<std::string> refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return std::nullopt;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two symbols: "A" is 0x41, n is 0x410000, both indexes are 16, and the result
    // is "QQ==".
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text, std::string* why) {
  if (text.size() % 4 != 0) return refuse(why, "Incorrect padding");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::int8_t v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only closes the last group, in its last one or two places.
        if (!last || k < 2) return refuse(why, "Excess data after padding");
        ++pad;
        // A zero keeps the shifts below valid; the bytes it would produce are not written.
        v[k] = 0;
        continue;
      }
      // Catches a symbol after '=' within the last group, as in "QQ=A".
      if (pad > 0) return refuse(why, "Excess data after padding");
      v[k] = DECODE[static_cast<unsigned char>(c)];
      if (v[k] < 0) return refuse(why, "Only base64 data is allowed");
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    // Each '=' drops one byte: "QQ==" gives n = 0x410000 with pad 2, so only 0x41 is written.
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace tarn_agents
