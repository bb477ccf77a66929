#pragma once
// The public operations that BaseLangGraphAgent defines, as traceable
// operations (see agent_operations.hpp).

#include "tarn_agents/platform/ordo_core/operation.hpp"

namespace tarn_agents {

struct BaseLangGraphAgentOperations {
  ordo_core::Operation add_mcp_server{"BaseLangGraphAgent.add_mcp_server"};
  ordo_core::Operation arun{"BaseLangGraphAgent.arun"};
  ordo_core::Operation arun_a2a_stream{"BaseLangGraphAgent.arun_a2a_stream"};
  ordo_core::Operation arun_stream{"BaseLangGraphAgent.arun_stream"};
  ordo_core::Operation define_graph{"BaseLangGraphAgent.define_graph"};
  ordo_core::Operation register_a2a_agents{"BaseLangGraphAgent.register_a2a_agents"};
  ordo_core::Operation register_delegation_agents{"BaseLangGraphAgent.register_delegation_agents"};
  ordo_core::Operation run{"BaseLangGraphAgent.run"};
  ordo_core::Operation set_operation_mode{"BaseLangGraphAgent.set_operation_mode"};
  ordo_core::Operation update_regular_tools{"BaseLangGraphAgent.update_regular_tools"};
};

const BaseLangGraphAgentOperations& graph_agent_operations();

}  // namespace tarn_agents
