#pragma once
// The tool the loop runs for an action naming a tool it does not have: its
// answer tells the planner which names exist.

#include "tarn_agents/platform/chat/base_tool.hpp"

namespace tarn_agents::chat::agents {

class InvalidTool : public BaseTool {
 public:
  InvalidTool();
  // Arguments: "requested_tool_name" (text) and "available_tool_names"
  // (list of texts).
  aio::awaitable<ToolOutput> arun(boost::json::object args, const RunConfig& config) override;
};

}  // namespace tarn_agents::chat::agents
