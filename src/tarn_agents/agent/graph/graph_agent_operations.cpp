#include "tarn_agents/agent/graph/detail/graph_agent_operations.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

namespace tarn_agents {

const BaseLangGraphAgentOperations& graph_agent_operations() {
  // Never destroyed, nor the members below: agents run on any thread while
  // the process exits too.
  static const common::NoDestructor<BaseLangGraphAgentOperations> operations;
  return *operations;
}

const ordo_core::ClassMembers& BaseLangGraphAgent::class_members() {
  using ordo_core::MemberKind;
  static const common::NoDestructor<ordo_core::ClassMembers> members([] {
    const auto& op = graph_agent_operations();
    return ordo_core::derive_members(
        BaseAgent::class_members(),
        {
            {"add_mcp_server", MemberKind::function, &op.add_mcp_server},
            {"arun", MemberKind::coroutine_function, &op.arun},
            {"arun_a2a_stream", MemberKind::function, &op.arun_a2a_stream},
            {"arun_stream", MemberKind::function, &op.arun_stream},
            {"define_graph", MemberKind::function, &op.define_graph},
            {"register_a2a_agents", MemberKind::function, &op.register_a2a_agents},
            {"register_delegation_agents", MemberKind::function, &op.register_delegation_agents},
            {"run", MemberKind::function, &op.run},
            {"set_operation_mode", MemberKind::function, &op.set_operation_mode},
            {"update_regular_tools", MemberKind::function, &op.update_regular_tools},
            {"thread_id_key", MemberKind::data},
        });
  }());
  return *members;
}

}  // namespace tarn_agents
