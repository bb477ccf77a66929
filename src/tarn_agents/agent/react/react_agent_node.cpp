// The agent node: one model call per visit, through the language-model
// invoker or through a chat model, with the stored-output block added to the
// instruction when the thread has stored outputs.

#include "tarn_agents/agent/react/react_agent_node.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/agent/react/detail/react_log.hpp"
#include "tarn_agents/agent/react/detail/tool_output_instruction.hpp"
#include "tarn_agents/utils/langgraph/converter.hpp"

#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include "tarn_agents/platform/ordo_core/model_call_span.hpp"

#include <fmt/format.h>

#include <chrono>

namespace tarn_agents {

namespace json = boost::json;
using react_detail::agent_prefix;
using react_detail::logger;

namespace {

// The update of one model answer: the message, and its usage when it has any.
graph::State answer_update(chat::MessagePtr answer) {
  // The usage is read in place: the update holds the message it lives in.
  const UsageRecord* usage = usage_of_ai_message(*answer);
  graph::State update;
  update.reserve(usage ? 2 : 1);
  update.set("messages", chat::Messages{std::move(answer)});
  if (usage) update.set(TOTAL_USAGE_KEY, json::object(*usage));
  return update;
}

}  // namespace

// A plain function choosing the call: the caller awaits it at once and holds
// the state and configuration until it ends.
aio::awaitable<graph::State> ReactAgentNode::operator()(const graph::State& state,
                                                              const chat::RunConfig& config) const {
  const chat::Messages& current_messages = state.get<chat::Messages>("messages");
  if (agent_.lm_invoker) return handle_lm_invoker_call(current_messages, state, config);
  if (auto* chat_model = std::get_if<chat::ChatModelPtr>(&agent_.model); chat_model && *chat_model)
    return handle_langchain_model_call(current_messages, state, config);
  throw common::ValueError(agent_prefix(agent_.name) + "No valid LMInvoker or LangChain model configured for ReAct agent node.");
}

aio::awaitable<graph::State> ReactAgentNode::handle_lm_invoker_call(const chat::Messages& current_messages,
                                                                          const graph::State& state,
                                                                          const chat::RunConfig& config) const {
  // Only a manager's stored outputs add to the agent's instruction.
  std::string with_outputs;
  const bool may_list_outputs = active_tool_output_manager(agent_.tool_output_manager, state) != nullptr;
  if (may_list_outputs) with_outputs = co_await instruction_for(state, config);
  std::vector<tarn_inference::Message> messages =
      convert_langchain_messages_to_tarn_messages(current_messages, may_list_outputs ? with_outputs : agent_.instruction);

  std::shared_ptr<tarn_core::EventEmitter> emitter = agent_.event_emitter;
  if (auto* from_state = state.get_if<std::shared_ptr<tarn_core::EventEmitter>>("event_emitter"); from_state && *from_state)
    emitter = *from_state;

  // The invoker is shared by the agent's runs: the call is given the
  // agent's tools; without any, the invoker offers those set on it.
  tarn_inference::LMInvokerPtr invoker = agent_.lm_invoker;
  const std::shared_ptr<const ToolList> tools = agent_.resolved_tools_snapshot();

  const auto start = std::chrono::steady_clock::now();
  if (logger().is_enabled_for(logkit::INFO))
    logger().info(agent_prefix(agent_.name) + "LLM invoke start (tools=" + std::to_string(tools->size()) + ")");
  ordo_core::ModelCallSpan span(ordo_core::ModelCallKind::chat, invoker->model_name(), config.context);
  tarn_inference::LMInvokeResult response;
  if (tools->empty()) {
    response = co_await invoker->invoke(std::move(messages), std::move(emitter));
  } else {
    response = co_await invoker->invoke(std::move(messages), *tools, std::move(emitter));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (logger().is_enabled_for(logkit::INFO))
    logger().info(agent_prefix(agent_.name) + fmt::format("LLM invoke finished in {:.3f}s", elapsed.count()));

  co_return answer_update(convert_lm_output_to_langchain_message(response));
}

aio::awaitable<graph::State> ReactAgentNode::handle_langchain_model_call(const chat::Messages& current_messages,
                                                                               const graph::State& state,
                                                                               const chat::RunConfig& config) const {
  const std::string enhanced_instruction = co_await instruction_for(state, config);
  chat::Messages prompt;
  prompt.reserve(current_messages.size() + 1);
  prompt.push_back(chat::make_system_message(json::string(enhanced_instruction)));
  prompt.insert(prompt.end(), current_messages.begin(), current_messages.end());

  chat::ChatModelPtr chat_model = std::get<chat::ChatModelPtr>(agent_.model);
  const std::shared_ptr<const ToolList> tools = agent_.resolved_tools_snapshot();
  if (!tools->empty()) chat_model = chat_model->bind_tools(*tools);
  chat::MessagePtr answer = co_await chat_model->ainvoke(std::move(prompt), config);
  co_return answer_update(std::move(answer));
}

aio::awaitable<std::string> ReactAgentNode::instruction_for(const graph::State& state,
                                                           const chat::RunConfig& config) const {
  // The block of stored outputs previews their data: kept in external
  // storage, that is blocking I/O, done off the loop.
  std::shared_ptr<ToolOutputManager> manager = active_tool_output_manager(agent_.tool_output_manager, state);
  if (!manager || !manager->is_external_storage())
    co_return build_tool_output_aware_instruction(agent_.instruction, state, config);
  auto build = [&] { return build_tool_output_aware_instruction(agent_.instruction, state, config); };
  co_return co_await aio::offload(build);
}

std::string ReactAgentNode::build_tool_output_aware_instruction(const std::string& base_instruction,
                                                                      const graph::State& state,
                                                                      const chat::RunConfig& config) const {
  std::shared_ptr<ToolOutputManager> manager = active_tool_output_manager(agent_.tool_output_manager, state);
  if (!manager) return base_instruction;
  const std::string thread_id = agent_.thread_ids().for_run(config, state);
  if (!manager->has_outputs(thread_id)) return base_instruction;
  const std::string outputs_summary = manager->generate_summary(thread_id, 10);
  return tool_output_reference_instruction(base_instruction, outputs_summary);
}

}  // namespace tarn_agents
