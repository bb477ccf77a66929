// The tool node: every tool call of the model's last answer runs as a task of
// its own; results are folded in the order the calls finish into one state
// update.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/gather.hpp"

namespace tarn_agents {

namespace json = boost::json;

aio::awaitable<graph::State> LangGraphReactAgent::_tool_node(const graph::State& state,
                                                             const chat::RunConfig& config) {
  if (current_resolved_tools().empty()) co_return graph::State();
  const auto* messages = state.get_if<chat::Messages>("messages");
  if (!messages || messages->empty()) co_return graph::State();
  const chat::MessagePtr& last = messages->back();
  if (!last || !last->is_ai() || last->tool_calls.empty()) co_return graph::State();
  co_return co_await _execute_tool_calls(last, state, config);
}

aio::awaitable<graph::State> LangGraphReactAgent::_execute_tool_calls(chat::MessagePtr last_message,
                                                                      const graph::State& state,
                                                                      const chat::RunConfig& config) {
  chat::Messages tool_messages;
  json::array pending_artifacts;
  if (const auto* artifacts = state.get_if<json::array>("artifacts")) pending_artifacts = *artifacts;
  References reference_updates;
  auto tool_map = std::make_shared<ToolMap>();
  for (const auto& tool : current_resolved_tools())
    if (tool) (*tool_map)[tool->name] = tool;  // a later tool of the same name wins
  json::object aggregated_metadata_delta;
  std::vector<UsageRecord> total_tools_token_usage;

  // Every task owns what it reads; each sees a child of the node's context,
  // as a task started from it would.
  auto shared_artifacts = std::make_shared<const json::array>(pending_artifacts);
  aio::CompletionQueue<ToolCallResult> queue(co_await aio::current_executor());
  for (const auto& tool_call : last_message->tool_calls) {
    chat::RunConfig task_config = config;
    task_config.context = aio::Context::child_of(config.context);
    queue.spawn(_run_single_tool_call(tool_map, tool_call, std::move(task_config), state, shared_artifacts));
  }

  std::exception_ptr failure;
  try {
    while (auto done = co_await queue.next()) {
      _accumulate_tool_result(std::move(done->second), tool_messages, pending_artifacts, aggregated_metadata_delta,
                              reference_updates, total_tools_token_usage);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A call that failed outside its own guard, or the node's cancellation,
    // ends the batch: the other calls are stopped and awaited before the
    // error leaves the node, so no tool task outlives it (or the agent).
    co_await aio::clear_cancellation();
    co_await aio::aclose_catching(queue);  // a queue's close has no failure of its own to report
    std::rethrow_exception(failure);
  }
  co_return _build_tool_state_updates(std::move(tool_messages), std::move(pending_artifacts),
                                      std::move(reference_updates), aggregated_metadata_delta,
                                      total_tools_token_usage, state.find("metadata"));
}

void LangGraphReactAgent::_accumulate_tool_result(ToolCallResult tool_result, chat::Messages& tool_messages,
                                                  json::array& pending_artifacts,
                                                  json::object& aggregated_metadata_delta,
                                                  References& reference_updates,
                                                  std::vector<UsageRecord>& total_tools_token_usage) const {
  for (auto& message : tool_result.messages) tool_messages.push_back(std::move(message));
  for (auto& artifact : tool_result.artifacts) pending_artifacts.push_back(std::move(artifact));
  for (auto& [key, value] : tool_result.metadata_delta) aggregated_metadata_delta[key] = std::move(value);
  for (auto& reference : tool_result.references) reference_updates.push_back(std::move(reference));
  if (tool_result.step_usage && !tool_result.step_usage->empty())
    total_tools_token_usage.push_back(std::move(*tool_result.step_usage));
}

graph::State LangGraphReactAgent::_build_tool_state_updates(chat::Messages tool_messages,
                                                            json::array pending_artifacts,
                                                            References reference_updates,
                                                            const json::object& aggregated_metadata_delta,
                                                            const std::vector<UsageRecord>& total_tools_token_usage,
                                                            const graph::Value* state_metadata) const {
  graph::State update;
  update.set("messages", std::move(tool_messages));
  update.set("artifacts", std::move(pending_artifacts));
  if (!reference_updates.empty()) update.set("references", std::move(reference_updates));

  // Step ids travel on the tool messages, never in the state's metadata.
  json::object delta = aggregated_metadata_delta;
  delta.erase("previous_step_ids");
  if (!delta.empty()) {
    // The batch's metadata is laid over what the state held, so the request
    // metadata (per-tool settings among it) still reaches later batches.
    json::object merged;
    if (const auto* held = state_metadata ? state_metadata->get_if<json::object>() : nullptr) merged = *held;
    for (auto& [key, value] : delta) merged[key] = std::move(value);
    update.set("metadata", std::move(merged));
  }

  if (auto usage = _process_tool_usage(total_tools_token_usage); usage && !usage->empty())
    update.set(TOTAL_USAGE_KEY, json::value(std::move(*usage)));
  return update;
}

std::optional<UsageRecord> LangGraphReactAgent::_process_tool_usage(
    const std::vector<UsageRecord>& total_tools_token_usage) {
  std::optional<UsageRecord> sum;
  for (const auto& usage : total_tools_token_usage) sum = add_usage_metadata(sum, usage);
  return sum;
}

}  // namespace tarn_agents
