#include "tarn_agents/platform/chat/agents/run_manager.hpp"

#include "tarn_agents/platform/chat/agents/console_text.hpp"

namespace tarn_agents::chat::agents {

aio::awaitable<void> AsyncCallbackManagerForChainRun::on_agent_action(AgentAction action, bool verbose,
                                                                      std::optional<std::string> color) {
  if (verbose) print_text(action.log, color);
  if (auto handler = std::dynamic_pointer_cast<AgentCallbackHandler>(callbacks_))
    handler->on_agent_action(action, color);
  co_return;
}

void AsyncCallbackManagerForChainRun::on_agent_finish(const AgentFinish& finish, bool verbose,
                                                      const std::optional<std::string>& color) {
  if (verbose) print_text(finish.log + "\n", color);
  if (auto handler = std::dynamic_pointer_cast<AgentCallbackHandler>(callbacks_)) handler->on_agent_finish(finish);
}

}  // namespace tarn_agents::chat::agents
