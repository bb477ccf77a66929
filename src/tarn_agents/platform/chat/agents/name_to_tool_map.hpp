#pragma once
// The executor's tools by name, in the order they were given (a name given
// twice keeps its first place and its last tool).

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents::chat::agents {

class NameToToolMap {
 public:
  NameToToolMap() = default;
  explicit NameToToolMap(const Tools& tools);

  void insert(std::string name, ToolPtr tool);
  // The tool of that name, or null.
  ToolPtr find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, ToolPtr>> entries_;
};

}  // namespace tarn_agents::chat::agents
