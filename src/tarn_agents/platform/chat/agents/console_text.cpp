#include "tarn_agents/platform/chat/agents/console_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace tarn_agents::chat::agents {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> COLORS = {{
    {"blue", "36;1"},
    {"yellow", "33;1"},
    {"pink", "38;5;200"},
    {"green", "32;1"},
}};

}  // namespace

ColorMapping get_color_mapping(const std::vector<std::string>& names, const std::vector<std::string>& excluded) {
  std::vector<std::string> usable;
  for (const auto& [name, code] : COLORS)
    if (std::find(excluded.begin(), excluded.end(), name) == excluded.end()) usable.emplace_back(name);
  ColorMapping mapping;
  if (usable.empty()) return mapping;
  for (std::size_t i = 0; i < names.size(); ++i) mapping[names[i]] = usable[i % usable.size()];
  return mapping;
}

void print_text(std::string_view text, const std::optional<std::string>& color) {
  std::string_view code;
  if (color)
    for (const auto& [name, value] : COLORS)
      if (name == *color) code = value;
  std::string out;
  if (code.empty()) {
    out = text;
  } else {
    out.append("\x1b[").append(code).append("m\x1b[1;3m").append(text).append("\x1b[0m");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarn_agents::chat::agents
