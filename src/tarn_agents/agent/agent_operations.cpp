#include "tarn_agents/agent/agent_operations.hpp"

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

namespace tarn_agents {

const BaseAgentOperations& base_agent_operations() {
  // Never destroyed, nor the members below: agents run on any thread while
  // the process exits too.
  static const common::NoDestructor<BaseAgentOperations> operations;
  return *operations;
}

const ordo_core::ClassMembers& BaseAgent::class_members() {
  using ordo_core::MemberKind;
  static const common::NoDestructor<ordo_core::ClassMembers> members([] {
    const auto& op = base_agent_operations();
    return ordo_core::ClassMembers{
        {"name", MemberKind::data},
        {"instruction", MemberKind::data},
        {"description", MemberKind::data},
        {"run", MemberKind::function, &op.run},
        {"arun", MemberKind::coroutine_function, &op.arun},
        {"arun_stream", MemberKind::function, &op.arun_stream},
        {"register_a2a_agents", MemberKind::function, &op.register_a2a_agents},
        {"add_mcp_server", MemberKind::function, &op.add_mcp_server},
        {"model_provider", MemberKind::property},
        {"get_name_preprocessor", MemberKind::function, &op.get_name_preprocessor},
        {"discover_agents", MemberKind::class_method, &op.discover_agents},
        {"format_agent_description", MemberKind::static_method, &op.format_agent_description},
        {"send_to_agent", MemberKind::function, &op.send_to_agent},
        {"asend_to_agent", MemberKind::coroutine_function, &op.asend_to_agent},
        {"astream_to_agent", MemberKind::function, &op.astream_to_agent},
        {"to_a2a", MemberKind::function, &op.to_a2a},
    };
  }());
  return *members;
}

}  // namespace tarn_agents
