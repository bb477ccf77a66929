#pragma once
// TARNMultiActionAgent: the planner of the classic agent loop for a model
// reached through a language-model invoker. Every iteration rebuilds the
// whole prompt (the instruction, the ready-made memory, the run's input, then
// each earlier step as a tool call and its result) and asks the invoker once:
// the answer's tool calls become the next step's actions, an answer without
// tool calls is the finish. With an event emitter, each tool call turned
// into an action is reported as a DATA event "Invoking: `{name}` with
// `{tool_input}`".
//
// The invoker offers the model the tools it was built or set with; the
// planner reads only the names of its own tools. Planning is asynchronous
// only: the blocking `plan` is refused.

#include "tarn_agents/platform/chat/agents/base_multi_action_agent.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

class TARNMultiActionAgent : public chat::agents::BaseMultiActionAgent {
 public:
  // ValidationError naming `invoker` when it is null, `tools` when a tool is
  // null.
  TARNMultiActionAgent(std::string instruction, tarn_inference::LMInvokerPtr invoker, chat::Tools tools,
                       std::shared_ptr<tarn_core::EventEmitter> event_emitter = nullptr,
                       std::optional<std::vector<tarn_inference::Message>> prompt_memory = std::nullopt);

  const std::string& instruction() const noexcept { return instruction_; }
  const tarn_inference::LMInvokerPtr& invoker() const noexcept { return invoker_; }
  const chat::Tools& tools() const noexcept { return tools_; }
  const std::shared_ptr<tarn_core::EventEmitter>& event_emitter() const noexcept { return event_emitter_; }
  const std::optional<std::vector<tarn_inference::Message>>& prompt_memory() const noexcept { return prompt_memory_; }
  const std::vector<std::string>& input_keys_arg() const noexcept { return input_keys_arg_; }
  const std::vector<std::string>& return_keys_arg() const noexcept { return return_keys_arg_; }

  std::vector<std::string> input_keys() const override { return input_keys_arg_; }
  std::vector<std::string> return_values() const override { return return_keys_arg_; }
  std::optional<std::vector<std::string>> get_allowed_tools() const override;

  // Refused: logs a warning and raises NotImplementedError.
  chat::agents::AgentDecision plan(const chat::agents::IntermediateSteps& intermediate_steps,
                                   std::shared_ptr<chat::CallbackSink> callbacks,
                                   const boost::json::object& inputs) override;
  // `callbacks` is not used. Failures of the invoker reach the caller.
  aio::awaitable<chat::agents::AgentDecision> aplan(chat::agents::IntermediateSteps intermediate_steps,
                                                    std::shared_ptr<chat::CallbackSink> callbacks,
                                                    boost::json::object inputs) override;

  // "force": the finish "Agent stopped due to iteration limit or time
  // limit."; ValueError for any other method.
  chat::agents::AgentFinish return_stopped_response(const std::string& early_stopping_method,
                                                    const chat::agents::IntermediateSteps& intermediate_steps,
                                                    const boost::json::object& inputs) const override;

 protected:
  // The agents' contract operations, for the class and its subclasses.
  // The prompt of one iteration. Step i's tool call and result share the id
  // "call_{tool}_{i}"; a tool input that is not a map goes under "query".
  std::vector<tarn_inference::Message> _create_prompt(const chat::agents::IntermediateSteps& intermediate_steps,
                                                      const boost::json::object& inputs) const;
  // One action per tool call (emitting its event first), or nothing for no
  // tool calls.
  aio::awaitable<std::optional<std::vector<chat::agents::AgentAction>>> _handle_tool_calls(
      std::vector<tarn_inference::ToolCall> tool_calls);
  aio::awaitable<chat::agents::AgentDecision> _parse_response(tarn_inference::LMInvokeResult response);

 private:
  std::string instruction_;
  tarn_inference::LMInvokerPtr invoker_;
  chat::Tools tools_;
  std::shared_ptr<tarn_core::EventEmitter> event_emitter_;
  std::vector<std::string> input_keys_arg_{"input"};
  std::vector<std::string> return_keys_arg_{"output"};
  std::optional<std::vector<tarn_inference::Message>> prompt_memory_;
};

}  // namespace tarn_agents
