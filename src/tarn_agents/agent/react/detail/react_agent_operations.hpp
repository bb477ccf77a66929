#pragma once
// The public operation that LangGraphReactAgent defines, as a traceable
// operation (see agent_operations.hpp).

#include "tarn_agents/platform/ordo_core/operation.hpp"

namespace tarn_agents {

struct LangGraphReactAgentOperations {
  ordo_core::Operation define_graph{"LangGraphReactAgent.define_graph"};
};

const LangGraphReactAgentOperations& react_agent_operations();

}  // namespace tarn_agents
