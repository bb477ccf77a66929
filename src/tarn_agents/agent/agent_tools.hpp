#pragma once
// The tool objects an agent and its configuration hold.

#include <memory>
#include <vector>

namespace chat {
class BaseTool;
}

namespace tarn_agents {

using AgentTool = std::shared_ptr<chat::BaseTool>;
using ToolList = std::vector<AgentTool>;

}  // namespace tarn_agents
