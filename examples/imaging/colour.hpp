#pragma once
// Colour texts as drawing calls take them: a CSS colour name in any case
// ("blue", "White"), "#rgb" or "#rrggbb".

#include <cstdint>
#include <string_view>

namespace tarn_agents::examples::imaging {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// common::ValueError "unknown color specifier: '{text}'" for any other text.
Rgb parse_colour(std::string_view text);

}  // namespace tarn_agents::examples::imaging
