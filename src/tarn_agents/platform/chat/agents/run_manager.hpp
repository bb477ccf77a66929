#pragma once
// Callbacks of one executor run: the run manager tells the run's handler
// about each planned action and the finish, prints them in verbose runs, and
// hands the handler on to the tools it runs.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/agents/agent_records.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents::chat::agents {

// A run handler that also wants the loop's decisions. Hooks must not throw.
class AgentCallbackHandler : public CallbackSink {
 public:
  virtual void on_agent_action(const AgentAction& action, const std::optional<std::string>& color) {
    (void)action;
    (void)color;
  }
  virtual void on_agent_finish(const AgentFinish& finish) { (void)finish; }
};

class AsyncCallbackManagerForChainRun {
 public:
  explicit AsyncCallbackManagerForChainRun(std::shared_ptr<CallbackSink> callbacks = nullptr)
      : callbacks_(std::move(callbacks)) {}
  virtual ~AsyncCallbackManagerForChainRun() = default;

  // With `verbose`, the action's log is printed in `color`.
  virtual aio::awaitable<void> on_agent_action(AgentAction action, bool verbose, std::optional<std::string> color);
  virtual void on_agent_finish(const AgentFinish& finish, bool verbose, const std::optional<std::string>& color);
  // The callbacks of the tool runs the loop starts.
  virtual std::shared_ptr<CallbackSink> get_child() const { return callbacks_; }

 private:
  std::shared_ptr<CallbackSink> callbacks_;
};

using RunManagerPtr = std::shared_ptr<AsyncCallbackManagerForChainRun>;

}  // namespace tarn_agents::chat::agents
