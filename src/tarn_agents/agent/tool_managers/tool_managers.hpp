#pragma once
// The tool managers: BaseLangGraphToolManager, A2AToolManager and
// DelegationToolManager.

#include "tarn_agents/agent/tool_managers/base_tool_manager.hpp"
#include "tarn_agents/agent/tool_managers/a2a_tool_manager.hpp"
#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"
