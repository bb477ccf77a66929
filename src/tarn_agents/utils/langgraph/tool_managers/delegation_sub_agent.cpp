#include "tarn_agents/utils/langgraph/tool_managers/delegation_sub_agent.hpp"

#include "tarn_agents/agent/base_langgraph_agent.hpp"
#include "tarn_agents/agent/class_name.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <type_traits>

namespace tarn_agents {

static_assert(std::is_same_v<A2AStreamRecord, std::variant<A2AEvent, boost::json::object>>);

bool has_a2a_stream(const BaseAgent& agent) { return dynamic_cast<const BaseLangGraphAgent*>(&agent) != nullptr; }

std::optional<std::string> thread_id_key_of(const BaseAgent& agent) {
  if (const auto* graph_agent = dynamic_cast<const BaseLangGraphAgent*>(&agent)) return graph_agent->thread_id_key;
  return std::nullopt;
}

aio::AsyncGenerator<A2AStreamRecord> open_a2a_stream(BaseAgent& agent, std::string query, RunArgs args,
                                                     std::shared_ptr<aio::Context> context) {
  if (auto* graph_agent = dynamic_cast<BaseLangGraphAgent*>(&agent))
    return graph_agent->arun_a2a_stream(std::move(query), std::move(args), std::move(context));
  throw common::TypeError("'" + class_name_of(agent) + "' object has no attribute 'arun_a2a_stream'");
}

}  // namespace tarn_agents
