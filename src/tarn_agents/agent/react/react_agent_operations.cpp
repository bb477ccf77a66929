#include "tarn_agents/agent/react/detail/react_agent_operations.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

namespace tarn_agents {

const LangGraphReactAgentOperations& react_agent_operations() {
  // Never destroyed, nor the members below: agents run on any thread while
  // the process exits too.
  static const common::NoDestructor<LangGraphReactAgentOperations> operations;
  return *operations;
}

const ordo_core::ClassMembers& LangGraphReactAgent::class_members() {
  static const common::NoDestructor<ordo_core::ClassMembers> members(ordo_core::derive_members(
      BaseLangGraphAgent::class_members(),
      {{"define_graph", ordo_core::MemberKind::function, &react_agent_operations().define_graph},
       {"tool_output_manager", ordo_core::MemberKind::data}}));
  return *members;
}

}  // namespace tarn_agents
