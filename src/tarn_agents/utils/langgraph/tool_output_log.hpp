#pragma once
// The logger of tool-output management, named
// "tarn_agents.utils.langgraph.tool_output_management".
//
// Stand-in until the system's logger manager is available: it writes nothing.

#include <string_view>

namespace tarn_agents {

inline constexpr int LOG_DEBUG = 10;

struct ToolOutputLogger {
  bool is_enabled_for(int /*level*/) const noexcept { return false; }
  void debug(std::string_view) const {}
  void info(std::string_view) const {}
  void warning(std::string_view) const {}
  void error(std::string_view) const {}
};

inline const ToolOutputLogger& tool_output_logger() {
  static const ToolOutputLogger logger;
  return logger;
}

}  // namespace tarn_agents
