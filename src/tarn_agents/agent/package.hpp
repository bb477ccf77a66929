#pragma once
// The agent package: the contract and the agent classes of every engine
// under one include, in this order: AgentInterface, BaseAgent,
// BaseLangGraphAgent, LangGraphReactAgent, GoogleADKAgent, LangGraphAgent,
// LangChainAgent, LangflowAgent. Each engine's header joins this list when
// the engine is added.

#include "tarn_agents/agent/agent_interface.hpp"
#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"
#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
