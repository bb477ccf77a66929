#pragma once
// The agent package: the contract every engine implements, AgentInterface
// and BaseAgent, under one include. The engines build on this target and so
// are included by name (agent/graph/base_langgraph_agent.hpp,
// agent/react/langgraph_react_agent.hpp, agent/langflow/langflow_agent.hpp,
// agent/google_adk/google_adk_agent.hpp) or through <tarn_agents/tarn_agents.hpp>.

#include "tarn_agents/agent/agent_interface.hpp"
#include "tarn_agents/agent/base_agent.hpp"
