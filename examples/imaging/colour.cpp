#include "examples/imaging/colour.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace common = tarn_agents::common;

namespace tarn_agents::examples::imaging {

namespace {

struct NamedColour {
  std::string_view name;
  std::uint32_t rgb;
};

// The CSS colour names a model is likely to ask for.
constexpr std::array<NamedColour, 38> NAMED{{
    {"aqua", 0x00FFFF},   {"beige", 0xF5F5DC},     {"black", 0x000000},  {"blue", 0x0000FF},
    {"brown", 0xA52A2A},  {"coral", 0xFF7F50},     {"crimson", 0xDC143C}, {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B}, {"darkgreen", 0x006400}, {"darkred", 0x8B0000}, {"fuchsia", 0xFF00FF},
    {"gold", 0xFFD700},   {"gray", 0x808080},      {"green", 0x008000},  {"grey", 0x808080},
    {"indigo", 0x4B0082}, {"ivory", 0xFFFFF0},     {"lavender", 0xE6E6FA}, {"lightblue", 0xADD8E6},
    {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90}, {"lime", 0x00FF00}, {"magenta", 0xFF00FF},
    {"maroon", 0x800000}, {"navy", 0x000080},      {"olive", 0x808000},  {"orange", 0xFFA500},
    {"pink", 0xFFC0CB},   {"purple", 0x800080},    {"red", 0xFF0000},    {"salmon", 0xFA8072},
    {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB},   {"teal", 0x008080},   {"violet", 0xEE82EE},
    {"white", 0xFFFFFF},  {"yellow", 0xFFFF00},
}};

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<Rgb> parse_hex(std::string_view digits) {
  std::array<int, 6> values{};
  if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    auto d = hex_digit(digits[i]);
    if (!d) return std::nullopt;
    values[i] = *d;
  }
  if (digits.size() == 3) {
    return Rgb{static_cast<std::uint8_t>(values[0] * 17), static_cast<std::uint8_t>(values[1] * 17),
               static_cast<std::uint8_t>(values[2] * 17)};
  }
  return Rgb{static_cast<std::uint8_t>(values[0] * 16 + values[1]), static_cast<std::uint8_t>(values[2] * 16 + values[3]),
             static_cast<std::uint8_t>(values[4] * 16 + values[5])};
}

}  // namespace

Rgb parse_colour(std::string_view text) {
  if (!text.empty() && text.front() == '#') {
    if (auto rgb = parse_hex(text.substr(1))) return *rgb;
  } else {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (const auto& named : NAMED) {
      if (named.name == lower) {
        return Rgb{static_cast<std::uint8_t>(named.rgb >> 16), static_cast<std::uint8_t>((named.rgb >> 8) & 0xFF),
                   static_cast<std::uint8_t>(named.rgb & 0xFF)};
      }
    }
  }
  throw common::ValueError("unknown color specifier: '" + std::string(text) + "'");
}

}  // namespace tarn_agents::examples::imaging
