#pragma once
// The public operations that GoogleADKAgent defines, as traceable
// operations (see agent_operations.hpp).

#include "tarn_agents/platform/ordo_core/operation.hpp"

namespace tarn_agents {

struct GoogleADKAgentOperations {
  ordo_core::Operation add_mcp_server{"GoogleADKAgent.add_mcp_server"};
  ordo_core::Operation arun{"GoogleADKAgent.arun"};
  ordo_core::Operation arun_a2a_stream{"GoogleADKAgent.arun_a2a_stream"};
  ordo_core::Operation arun_stream{"GoogleADKAgent.arun_stream"};
  ordo_core::Operation register_a2a_agents{"GoogleADKAgent.register_a2a_agents"};
  ordo_core::Operation run{"GoogleADKAgent.run"};
};

const GoogleADKAgentOperations& google_adk_agent_operations();

}  // namespace tarn_agents
