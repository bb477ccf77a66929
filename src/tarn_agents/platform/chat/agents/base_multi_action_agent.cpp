#include "tarn_agents/platform/chat/agents/base_multi_action_agent.hpp"

namespace tarn_agents::chat::agents {

AgentFinish BaseMultiActionAgent::return_stopped_response(const std::string& early_stopping_method,
                                                          const IntermediateSteps&,
                                                          const boost::json::object&) const {
  if (early_stopping_method == "force") return AgentFinish{{{"output", STOPPED_RESPONSE}}, ""};
  throw common::ValueError("Got unsupported early_stopping_method `" + early_stopping_method + "`");
}

}  // namespace tarn_agents::chat::agents
