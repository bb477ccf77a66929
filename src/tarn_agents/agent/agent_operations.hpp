#pragma once
// The public operations of the agent contract and of BaseAgent as traceable
// operations (named after the class that defines them), and the members a
// class lists for reflection: every class that offers its operations for
// tracing keeps such a list, its own members over its base's.

#include "tarn_agents/platform/ordo_core/operation.hpp"

namespace tarn_agents {

struct BaseAgentOperations {
  // The contract's abstract operations.
  ordo_core::Operation run{"AgentInterface.run"};
  ordo_core::Operation arun{"AgentInterface.arun"};
  ordo_core::Operation arun_stream{"AgentInterface.arun_stream"};
  ordo_core::Operation register_a2a_agents{"AgentInterface.register_a2a_agents"};
  // BaseAgent's own.
  ordo_core::Operation add_mcp_server{"BaseAgent.add_mcp_server"};
  ordo_core::Operation asend_to_agent{"BaseAgent.asend_to_agent"};
  ordo_core::Operation astream_to_agent{"BaseAgent.astream_to_agent"};
  ordo_core::Operation discover_agents{"BaseAgent.discover_agents"};
  ordo_core::Operation format_agent_description{"BaseAgent.format_agent_description"};
  ordo_core::Operation get_name_preprocessor{"BaseAgent.get_name_preprocessor"};
  ordo_core::Operation send_to_agent{"BaseAgent.send_to_agent"};
  ordo_core::Operation to_a2a{"BaseAgent.to_a2a"};
};

const BaseAgentOperations& base_agent_operations();

}  // namespace tarn_agents
