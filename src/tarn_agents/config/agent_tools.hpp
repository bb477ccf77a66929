#pragma once
// The tool objects an agent and its configuration hold.

#include "tarn_agents/platform/chat/base_tool.hpp"

namespace tarn_agents {

using AgentTool = chat::ToolPtr;
using ToolList = chat::Tools;

}  // namespace tarn_agents
