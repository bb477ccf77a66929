#pragma once
// BaseLangGraphToolManager: the base of the tool managers, which turn
// capabilities that are not tools by themselves (remote agents, sub-agents)
// into tools of a graph agent. A manager keeps the tools it made and hands
// out copies of that list; the tool objects are shared.
//
// Each concrete manager registers resources of its own kind with its own
// `register_resources` (agent cards, agents), which replaces the resources
// and the tools of the previous registration.

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <string>
#include <vector>

namespace tarn_agents {

class BaseLangGraphToolManager {
 public:
  BaseLangGraphToolManager() = default;
  virtual ~BaseLangGraphToolManager() = default;
  BaseLangGraphToolManager(const BaseLangGraphToolManager&) = delete;
  BaseLangGraphToolManager& operator=(const BaseLangGraphToolManager&) = delete;

  // A new list with the current tools, in order (empty before any
  // registration).
  chat::Tools get_tools() const { return created_tools; }

  // Empties the tool list; the registered resources stay. Logs
  // "<class name>: Cleared all tools" at debug level.
  void clear_tools();

  // The names of the registered resources, in order.
  virtual std::vector<std::string> get_resource_names() const = 0;

  // The tools this manager made.
  chat::Tools created_tools;
};

}  // namespace tarn_agents
