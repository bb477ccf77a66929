#pragma once
// The A2A executors, one include for all of them: BaseA2AExecutor (with
// StatusUpdateParams), LangGraphA2AExecutor for graph agents,
// GoogleADKExecutor for Google ADK agents and LangflowA2AExecutor for
// Langflow agents.

#include "tarn_agents/a2a/server/base_executor.hpp"
#include "tarn_agents/a2a/server/google_adk_executor.hpp"
#include "tarn_agents/a2a/server/langflow_executor.hpp"
#include "tarn_agents/a2a/server/langgraph_executor.hpp"
