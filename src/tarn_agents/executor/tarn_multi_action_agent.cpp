#include "tarn_agents/executor/tarn_multi_action_agent.hpp"

#include "tarn_agents/executor/detail/executor_logger.hpp"
#include "tarn_agents/executor/detail/prompt_text.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using chat::agents::AgentAction;
using chat::agents::AgentDecision;
using chat::agents::AgentFinish;
using chat::agents::IntermediateSteps;
using executor_detail::logger;
using tarn_inference::Message;
using tarn_inference::MessageRole;

namespace {

Message single_entry(MessageRole role, tarn_inference::MessageContent content) {
  Message message;
  message.role = role;
  message.contents.push_back(std::move(content));
  return message;
}

AgentFinish final_answer(std::string text) {
  AgentFinish finish;
  finish.return_values["output"] = text;
  finish.log = std::move(text);
  return finish;
}

}  // namespace

TARNMultiActionAgent::TARNMultiActionAgent(std::string instruction, tarn_inference::LMInvokerPtr invoker,
                                           chat::Tools tools, std::shared_ptr<tarn_core::EventEmitter> event_emitter,
                                           std::optional<std::vector<Message>> prompt_memory)
    : instruction_(std::move(instruction)),
      invoker_(std::move(invoker)),
      tools_(std::move(tools)),
      event_emitter_(std::move(event_emitter)),
      prompt_memory_(std::move(prompt_memory)) {
  if (!invoker_) throw common::ValidationError("invoker", "a language-model invoker is required");
  for (std::size_t i = 0; i < tools_.size(); ++i)
    if (!tools_[i]) throw common::ValidationError("tools." + std::to_string(i), "a tool is required, not null");
}

std::optional<std::vector<std::string>> TARNMultiActionAgent::get_allowed_tools() const {
  std::vector<std::string> names;
  names.reserve(tools_.size());
  for (const auto& tool : tools_) names.push_back(tool->name);
  return names;
}

AgentDecision TARNMultiActionAgent::plan(const IntermediateSteps&, std::shared_ptr<chat::CallbackSink>,
                                         const json::object&) {
  logger().warning("TARNMultiActionAgent synchronous 'plan' method was called but is not implemented. Use 'aplan' instead.");
  throw common::NotImplementedError("Synchronous planning is not implemented. Please use the 'aplan' method.");
}

aio::awaitable<AgentDecision> TARNMultiActionAgent::aplan(IntermediateSteps intermediate_steps,
                                                          std::shared_ptr<chat::CallbackSink>, json::object inputs) {
  std::vector<Message> prompt = _create_prompt(intermediate_steps, inputs);
  if (logger().is_enabled_for(logkit::DEBUG))
    logger().debug("Prompt messages for TARNMultiActionAgent aplan: " + executor_detail::prompt_text(prompt));
  tarn_inference::LMInvokeResult response = co_await invoker_->invoke(std::move(prompt), event_emitter_);
  co_return co_await _parse_response(std::move(response));
}

AgentFinish TARNMultiActionAgent::return_stopped_response(const std::string& early_stopping_method,
                                                          const IntermediateSteps&, const json::object&) const {
  if (early_stopping_method != "force")
    throw common::ValueError("Got unsupported early_stopping_method `" + early_stopping_method + "`");
  AgentFinish finish;
  finish.return_values["output"] = chat::agents::STOPPED_RESPONSE;
  finish.log = std::string(chat::agents::STOPPED_RESPONSE) + "\n";
  return finish;
}

std::vector<Message> TARNMultiActionAgent::_create_prompt(const IntermediateSteps& intermediate_steps,
                                                          const json::object& inputs) const {
  std::vector<Message> prompt;
  prompt.push_back(single_entry(MessageRole::SYSTEM, json::value(instruction_)));
  if (prompt_memory_) prompt.insert(prompt.end(), prompt_memory_->begin(), prompt_memory_->end());
  if (const auto* input = inputs.if_contains("input")) prompt.push_back(single_entry(MessageRole::USER, *input));
  for (std::size_t i = 0; i < intermediate_steps.size(); ++i) {
    const auto& [action, observation] = intermediate_steps[i];
    const std::string id = "call_" + action.tool + "_" + std::to_string(i);
    json::object args = action.tool_input.is_object() ? action.tool_input.as_object()
                                                      : json::object{{"query", action.tool_input}};
    prompt.push_back(single_entry(MessageRole::ASSISTANT, tarn_inference::ToolCall{id, action.tool, std::move(args)}));
    prompt.push_back(single_entry(MessageRole::USER, tarn_inference::ToolResult{id, observation}));
  }
  return prompt;
}

aio::awaitable<std::optional<std::vector<AgentAction>>> TARNMultiActionAgent::_handle_tool_calls(
    std::vector<tarn_inference::ToolCall> tool_calls) {
  if (tool_calls.empty()) co_return std::nullopt;
  std::vector<AgentAction> actions;
  actions.reserve(tool_calls.size());
  for (auto& call : tool_calls) {
    // This executor has no way to answer one call with an error: arguments
    // the model broke end the run, as they always did here.
    if (call.arguments_error) throw common::ValueError(*call.arguments_error);
    const std::string action_log =
        "Invoking: `" + call.name + "` with `" + common::py_str(json::value(call.args)) + "`\n";
    actions.push_back(AgentAction{call.name, json::value(std::move(call.args)), "\n" + action_log + "\n"});
    if (event_emitter_) event_emitter_->emit(json::value(action_log), tarn_core::EventType::DATA, tarn_core::EventLevel::INFO);
  }
  co_return actions;
}

aio::awaitable<AgentDecision> TARNMultiActionAgent::_parse_response(tarn_inference::LMInvokeResult response) {
  if (logger().is_enabled_for(logkit::DEBUG))
    logger().debug("Response from LM Invoker in TARNMultiActionAgent: " + executor_detail::response_text(response));
  if (auto* text = std::get_if<std::string>(&response)) co_return final_answer(std::move(*text));
  auto& output = std::get<tarn_inference::LMOutput>(response);
  auto actions = co_await _handle_tool_calls(std::move(output.tool_calls));
  if (actions && !actions->empty()) co_return std::move(*actions);
  co_return final_answer(std::move(output.response));
}

}  // namespace tarn_agents
