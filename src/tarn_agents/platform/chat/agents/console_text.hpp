#pragma once
// What a verbose run prints: texts in the colours the loop gives its tools,
// and the colour each tool gets.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::chat::agents {

// Tool name to colour name ("blue", "yellow", "pink", "green").
using ColorMapping = std::map<std::string, std::string, std::less<>>;

// The colours in turn, skipping `excluded` ("green" is the loop's own).
ColorMapping get_color_mapping(const std::vector<std::string>& names,
                               const std::vector<std::string>& excluded = {"green"});

// Writes `text` to standard output, coloured when a colour is given.
void print_text(std::string_view text, const std::optional<std::string>& color = std::nullopt);

}  // namespace tarn_agents::chat::agents
