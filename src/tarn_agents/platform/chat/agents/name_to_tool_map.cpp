#include "tarn_agents/platform/chat/agents/name_to_tool_map.hpp"

#include <algorithm>

namespace tarn_agents::chat::agents {

NameToToolMap::NameToToolMap(const Tools& tools) {
  for (const auto& tool : tools)
    if (tool) insert(tool->name, tool);
}

void NameToToolMap::insert(std::string name, ToolPtr tool) {
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == name; });
  if (same != entries_.end()) {
    same->second = std::move(tool);
  } else {
    entries_.emplace_back(std::move(name), std::move(tool));
  }
}

ToolPtr NameToToolMap::find(std::string_view name) const {
  for (const auto& [key, tool] : entries_)
    if (key == name) return tool;
  return nullptr;
}

std::vector<std::string> NameToToolMap::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

}  // namespace tarn_agents::chat::agents
