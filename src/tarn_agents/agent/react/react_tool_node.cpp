#include "tarn_agents/agent/react/react_tool_node.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/gather.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

// What the finished calls of one batch gave so far.
struct Batch {
  chat::Messages tool_messages;
  json::array pending_artifacts;
  json::object metadata_delta;
  References reference_updates;
  std::vector<UsageRecord> tools_token_usage;

  void add(ToolCallResult result) {
    for (auto& message : result.messages) tool_messages.push_back(std::move(message));
    for (auto& artifact : result.artifacts) pending_artifacts.push_back(std::move(artifact));
    for (auto& [key, value] : result.metadata_delta) metadata_delta[key] = std::move(value);
    for (auto& reference : result.references) reference_updates.push_back(std::move(reference));
    if (result.step_usage && !result.step_usage->empty()) tools_token_usage.push_back(std::move(*result.step_usage));
  }
};

}  // namespace

aio::awaitable<graph::State> ReactToolNode::operator()(const graph::State& state,
                                                       const chat::RunConfig& config) const {
  ToolList tools = tools_();
  if (tools.empty()) co_return graph::State();
  const auto* messages = state.get_if<chat::Messages>("messages");
  if (!messages || messages->empty()) co_return graph::State();
  const chat::MessagePtr& last = messages->back();
  if (!last || !last->is_ai() || last->tool_calls.empty()) co_return graph::State();
  co_return co_await run_calls(last, std::move(tools), state, config);
}

aio::awaitable<graph::State> ReactToolNode::run_calls(chat::MessagePtr last_message, ToolList tools,
                                                      const graph::State& state,
                                                      const chat::RunConfig& config) const {
  Batch batch;
  if (const auto* artifacts = state.get_if<json::array>("artifacts")) batch.pending_artifacts = *artifacts;
  auto tool_map = std::make_shared<ToolMap>();
  for (const auto& tool : tools)
    if (tool) (*tool_map)[tool->name] = tool;

  // Every task owns what it reads; each sees a child of the node's context,
  // as a task started from it would.
  auto shared_artifacts = std::make_shared<const json::array>(batch.pending_artifacts);
  aio::CompletionQueue<ToolCallResult> queue(co_await aio::current_executor());
  for (const auto& tool_call : last_message->tool_calls) {
    chat::RunConfig task_config = config;
    task_config.context = aio::Context::child_of(config.context);
    queue.spawn(run_call_(tool_map, tool_call, std::move(task_config), state, shared_artifacts));
  }

  std::exception_ptr failure;
  try {
    while (auto done = co_await queue.next()) batch.add(std::move(done->second));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No tool task outlives the node (or the agent it runs for).
    co_await aio::clear_cancellation();
    co_await aio::aclose_catching(queue);  // a queue's close has no failure of its own to report
    std::rethrow_exception(failure);
  }
  co_return build_state_update(std::move(batch.tool_messages), std::move(batch.pending_artifacts),
                               std::move(batch.reference_updates), batch.metadata_delta, batch.tools_token_usage,
                               state.find("metadata"));
}

graph::State ReactToolNode::build_state_update(chat::Messages tool_messages, json::array pending_artifacts,
                                               References reference_updates, const json::object& metadata_delta,
                                               const std::vector<UsageRecord>& tools_token_usage,
                                               const graph::Value* state_metadata) {
  graph::State update;
  update.set("messages", std::move(tool_messages));
  update.set("artifacts", std::move(pending_artifacts));
  if (!reference_updates.empty()) update.set("references", std::move(reference_updates));

  // Step ids travel on the tool messages, never in the state's metadata.
  json::object delta = metadata_delta;
  delta.erase("previous_step_ids");
  if (!delta.empty()) {
    json::object merged;
    if (const auto* held = state_metadata ? state_metadata->get_if<json::object>() : nullptr) merged = *held;
    for (auto& [key, value] : delta) merged[key] = std::move(value);
    update.set("metadata", std::move(merged));
  }

  if (auto usage = total_usage(tools_token_usage); usage && !usage->empty())
    update.set(TOTAL_USAGE_KEY, json::value(std::move(*usage)));
  return update;
}

std::optional<UsageRecord> ReactToolNode::total_usage(const std::vector<UsageRecord>& tools_token_usage) {
  std::optional<UsageRecord> sum;
  for (const auto& usage : tools_token_usage) sum = add_usage_metadata(sum, usage);
  return sum;
}

}  // namespace tarn_agents
