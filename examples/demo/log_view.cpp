// log_view < LOG
//
// Shows JSON log lines readably: "[LEVEL] message", with the message's line
// breaks and without colour codes. Other lines pass unchanged (without
// colour codes).

#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json.hpp>

#include <iostream>
#include <string>
#include <string_view>

namespace {

std::string without_colour_codes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      auto end = text.find('m', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // The colour codes stand raw inside the JSON texts; drop them first.
    line = without_colour_codes(line);
    boost::system::error_code ec;
    auto value = tarn_agents::common::parse_json(line, ec);
    const auto* record = ec ? nullptr : value.if_object();
    const auto* message = record ? record->if_contains("message") : nullptr;
    const auto* level = record ? record->if_contains("level") : nullptr;
    if (!message || !message->is_string() || !level || !level->is_string()) {
      std::cout << line << "\n";
      continue;
    }
    std::cout << "[" << std::string_view(level->get_string()) << "] " << std::string_view(message->get_string()) << "\n";
  }
  return 0;
}
