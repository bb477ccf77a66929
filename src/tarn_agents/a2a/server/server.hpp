#pragma once
// The A2A executors: LangGraphA2AExecutor for graph agents. BaseA2AExecutor
// and StatusUpdateParams are in base_executor.hpp.

#include "tarn_agents/a2a/server/langgraph_executor.hpp"
