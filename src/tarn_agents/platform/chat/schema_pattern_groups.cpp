#include "tarn_agents/platform/chat/detail/schema_pattern_groups.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tarn_agents::chat::detail {

CaptureGroups::CaptureGroups(std::string_view p) {
  std::vector<std::size_t> closes;  // by number - 1; 0 while open or unclosed
  std::vector<std::size_t> opens;
  std::vector<std::ptrdiff_t> open_groups;  // the groups around `at`: a number - 1, or -1
  std::vector<std::size_t> referenced_numbers;
  std::vector<std::string_view> referenced_names;
  bool in_class = false;
  for (std::size_t at = 0; at < p.size(); ++at) {
    const char c = p[at];
    if (c == '\\') {
      if (!in_class && at + 1 < p.size() && std::isdigit(static_cast<unsigned char>(p[at + 1])) && p[at + 1] != '0') {
        std::size_t number = 0;
        std::size_t end = at + 1;
        while (end < p.size() && std::isdigit(static_cast<unsigned char>(p[end])) && number < 100'000) number = number * 10 + (p[end++] - '0');
        referenced_numbers.push_back(number);
        at = end - 1;
      } else if (p.substr(at + 1, 1) == "Q") {  // \Q...\E: no group in it
        at = std::min(p.find("\\E", at + 2), p.size());
        ++at;
      } else if (!in_class && p.substr(at + 1, 2) == "k<") {
        const std::size_t end = p.find('>', at + 3);
        if (end == std::string_view::npos) break;
        referenced_names.push_back(p.substr(at + 3, end - at - 3));
        at = end;
      } else {
        ++at;
      }
    } else if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
      if (p.substr(at + 1, 2) == "^]" || p.substr(at + 1, 1) == "]") {  // [] and [^] end at once
        in_class = false;
        at += p[at + 1] == '^' ? 2 : 1;
      }
    } else if (c == '(') {
      const std::string_view rest = p.substr(at + 1);
      const bool capturing = !rest.starts_with("?") ||
                             (rest.starts_with("?<") && !rest.starts_with("?<=") && !rest.starts_with("?<!"));
      if (!capturing) {
        open_groups.push_back(-1);
        continue;
      }
      std::string_view name;
      if (rest.starts_with("?<")) {
        const std::size_t end = rest.find('>');
        if (end == std::string_view::npos) break;
        name = rest.substr(2, end - 2);
      }
      open_groups.push_back(static_cast<std::ptrdiff_t>(names_.size()));
      names_.push_back(name);
      opens.push_back(at);
      closes.push_back(0);
    } else if (c == ')' && !open_groups.empty()) {
      if (open_groups.back() >= 0) closes[static_cast<std::size_t>(open_groups.back())] = at;
      open_groups.pop_back();
    }
  }
  std::vector<bool> referenced(names_.size(), false);
  for (std::size_t number : referenced_numbers) {
    if (number >= 1 && number <= names_.size()) referenced[number - 1] = true;
  }
  for (std::string_view name : referenced_names) {
    if (auto number = number_of(name)) referenced[*number - 1] = true;
  }
  // Numbers by the order in which groups and markers open.
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> openings;  // position; number - 1, or -(number) for a marker
  for (std::size_t i = 0; i < names_.size(); ++i) {
    openings.emplace_back(opens[i], static_cast<std::ptrdiff_t>(i));
    if (referenced[i] && closes[i] != 0) {
      openings.emplace_back(closes[i], -static_cast<std::ptrdiff_t>(i) - 1);
      markers_before_.push_back(closes[i]);
    }
  }
  std::sort(openings.begin(), openings.end());
  std::sort(markers_before_.begin(), markers_before_.end());
  icu_numbers_.assign(names_.size(), 0);
  marker_numbers_.assign(names_.size(), 0);
  for (std::size_t n = 0; n < openings.size(); ++n) {
    const std::ptrdiff_t which = openings[n].second;
    if (which >= 0) {
      icu_numbers_[static_cast<std::size_t>(which)] = n + 1;
    } else {
      marker_numbers_[static_cast<std::size_t>(-which - 1)] = n + 1;
    }
  }
}

std::optional<std::size_t> CaptureGroups::number_of(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (!name.empty() && names_[i] == name) return i + 1;
  }
  return std::nullopt;
}

bool CaptureGroups::marker_before(std::size_t position) const {
  return std::binary_search(markers_before_.begin(), markers_before_.end(), position);
}

std::string CaptureGroups::reference(std::size_t number) const {
  const std::string group = "\\" + std::to_string(icu_numbers_[number - 1]);
  const std::size_t marker = marker_numbers_[number - 1];
  if (marker == 0) return group;  // an unclosed group: ICU refuses the pattern
  return "(?:" + group + "|(?!\\" + std::to_string(marker) + "))";
}

}  // namespace tarn_agents::chat::detail
