/*
 * Creates, on first use, the traced operations of GoogleADKAgent and the member table that ties
 * them to its method names. The table extends BaseAgent's and points at the operations, so they
 * have to live as long as it does; both are kept until the process ends.
 */
#include "tarn_agents/agent/google_adk/detail/google_adk_agent_operations.hpp"

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

namespace tarn_agents {

const GoogleADKAgentOperations& google_adk_agent_operations() {
  // Never destroyed, nor the members below: agents run on any thread while
  // the process exits too.
  static const common::NoDestructor<GoogleADKAgentOperations> operations;
  return *operations;
}

const ordo_core::ClassMembers& GoogleADKAgent::class_members() {
  using ordo_core::MemberKind;
  // The lambda runs once even if threads race on the first call, because a local static is
  // initialised only once.
  static const common::NoDestructor<ordo_core::ClassMembers> members([] {
    const auto& op = google_adk_agent_operations();
    // The two stream methods count as plain functions because they return a generator at once,
    // while arun is a coroutine.
    return ordo_core::derive_members(BaseAgent::class_members(),
                                     {
                                         {"add_mcp_server", MemberKind::function, &op.add_mcp_server},
                                         {"arun", MemberKind::coroutine_function, &op.arun},
                                         {"arun_a2a_stream", MemberKind::function, &op.arun_a2a_stream},
                                         {"arun_stream", MemberKind::function, &op.arun_stream},
                                         {"register_a2a_agents", MemberKind::function, &op.register_a2a_agents},
                                         {"run", MemberKind::function, &op.run},
                                         {"adk_model", MemberKind::data},
                                     });
  }());
  return *members;
}

}  // namespace tarn_agents
