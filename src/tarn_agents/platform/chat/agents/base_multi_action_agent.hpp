#pragma once
// The planner of the classic agent loop: given the run's inputs and the steps
// taken so far, it decides the actions of the next step or the finish.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/agents/agent_records.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::chat::agents {

// The answer of a run that a limit stopped.
inline constexpr const char* STOPPED_RESPONSE = "Agent stopped due to iteration limit or time limit.";

class BaseMultiActionAgent {
 public:
  virtual ~BaseMultiActionAgent() = default;

  // The keys a run's inputs must hold.
  virtual std::vector<std::string> input_keys() const = 0;
  // The keys of a finish's result; the first names the answer of a tool
  // that returns directly.
  virtual std::vector<std::string> return_values() const { return {"output"}; }
  // The tool names this planner may ask for; nothing means any.
  virtual std::optional<std::vector<std::string>> get_allowed_tools() const { return std::nullopt; }

  // Plans the next step. Parameters by value: the awaitable may be awaited
  // after the caller's arguments are gone.
  virtual AgentDecision plan(const IntermediateSteps& intermediate_steps, std::shared_ptr<CallbackSink> callbacks,
                             const boost::json::object& inputs) = 0;
  virtual aio::awaitable<AgentDecision> aplan(IntermediateSteps intermediate_steps,
                                              std::shared_ptr<CallbackSink> callbacks,
                                              boost::json::object inputs) = 0;

  // The finish of a run stopped by a limit: "force" gives the stopped
  // response; other methods are a ValueError.
  virtual AgentFinish return_stopped_response(const std::string& early_stopping_method,
                                              const IntermediateSteps& intermediate_steps,
                                              const boost::json::object& inputs) const;

  // Extra keyword entries for a tool run ("llm_prefix", "observation_prefix",
  // printed around the observation in verbose runs). A new map each call.
  virtual boost::json::object tool_run_logging_kwargs() const { return {}; }
};

using MultiActionAgentPtr = std::shared_ptr<BaseMultiActionAgent>;

}  // namespace tarn_agents::chat::agents
