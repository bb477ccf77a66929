#include "tarn_agents/agent/react/react_tool_node.hpp"

#include "tarn_agents/agent/graph/graph_tool_set.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent_tool_config.hpp"
#include "tarn_agents/agent/react/thread_id_lookup.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/gather.hpp"

#include <mutex>

namespace tarn_agents {

namespace json = boost::json;

namespace {

// One batch of calls: what they read, the runner of the visit, and what the
// finished ones gave so far. Every call holds the batch: a call cancelled
// with its node may end after the node did.
struct Batch {
  Batch(chat::MessagePtr asked, ToolCallRunner runner, const graph::State& state)
      : asked(std::move(asked)), runner(std::move(runner)), state(state) {
    if (const auto* artifacts = state.get_if<json::array>("artifacts")) held_artifacts = *artifacts;
    pending_artifacts = held_artifacts;
    tool_messages.reserve(this->asked->tool_calls.size());
  }

  // Read by the calls.
  const chat::MessagePtr asked;  // holds the calls
  const ToolCallRunner runner;
  const graph::State state;
  json::array held_artifacts;  // the state's, as the calls started

  // Gathered from the finished calls.
  chat::Messages tool_messages;
  json::array pending_artifacts;
  json::object metadata_delta;
  References reference_updates;
  std::vector<UsageRecord> tools_token_usage;

  // The node's update from what the batch gathered.
  graph::State update() {
    return ReactToolNode::build_state_update(std::move(tool_messages), std::move(pending_artifacts),
                                             std::move(reference_updates), metadata_delta, tools_token_usage,
                                             state.find("metadata"));
  }

  void add(ToolCallResult&& result) {
    for (auto& message : result.messages) tool_messages.push_back(std::move(message));
    for (auto& artifact : result.artifacts) pending_artifacts.push_back(std::move(artifact));
    for (auto& [key, value] : result.metadata_delta) metadata_delta[key] = std::move(value);
    for (auto& reference : result.references) reference_updates.push_back(std::move(reference));
    if (result.step_usage && !result.step_usage->empty()) tools_token_usage.push_back(std::move(*result.step_usage));
  }
};

// One call, started with a configuration of its own whose context is a child
// of the node's, as a task started from the node would see. The
// configuration is made here, in a plain function, so that no coroutine
// frame holds it.
aio::awaitable<ToolCallResult> start_call(const Batch& batch, const chat::ToolCall& tool_call,
                                          const chat::RunConfig& config) {
  chat::RunConfig call_config = config;
  call_config.context = aio::Context::child_of(config.context);
  return batch.runner.run(tool_call, std::move(call_config), batch.state, batch.held_artifacts);
}

// Runs one call and adds its result to the batch when it finishes.
aio::awaitable<void> fold_into(std::shared_ptr<Batch> batch, aio::awaitable<ToolCallResult> call) {
  batch->add(co_await std::move(call));
}

// The update of a step with nothing to run.
aio::awaitable<graph::State> no_update() { co_return graph::State(); }

}  // namespace

// A plain function choosing what to run: the caller awaits it at once and
// holds the state and configuration until it ends.
aio::awaitable<graph::State> ReactToolNode::operator()(const graph::State& state,
                                                       const chat::RunConfig& config) const {
  std::shared_ptr<const ToolList> tools = parts_.tool_set.resolved_tools_snapshot();
  if (tools->empty()) return no_update();
  const auto* messages = state.get_if<chat::Messages>("messages");
  if (!messages || messages->empty()) return no_update();
  const chat::MessagePtr& last = messages->back();
  if (!last || !last->is_ai() || last->tool_calls.empty()) return no_update();
  return run_calls(last, std::move(tools), state, config);
}

aio::awaitable<graph::State> ReactToolNode::run_calls(chat::MessagePtr last_message,
                                                      std::shared_ptr<const ToolList> tools, const graph::State& state,
                                                      const chat::RunConfig& config) const {
  auto batch =
      std::make_shared<Batch>(std::move(last_message), runner_for(tool_map_cache_->map_of(*tools), state, config), state);
  const auto& calls = batch->asked->tool_calls;
  if (calls.size() == 1) {
    // One call has nothing to overlap with: it runs in the node itself.
    batch->add(co_await start_call(*batch, calls.front(), config));
    co_return batch->update();
  }
  // Each task folds its result into the batch as it finishes, so results
  // are not handed from task to queue to node. The last call needs no task
  // of its own: it runs in the node, after the others started (a task runs
  // until it first waits when it is spawned), so the order of start and of
  // folding is the same as if it were a task.
  aio::CompletionQueue<void> queue(co_await aio::current_executor());
  for (std::size_t i = 0; i + 1 < calls.size(); ++i)
    queue.spawn(fold_into(batch, start_call(*batch, calls[i], config)));

  std::exception_ptr failure;
  try {
    batch->add(co_await start_call(*batch, calls.back(), config));
    co_await queue.wait_all();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No tool task outlives the node (or the agent it runs for).
    co_await aio::clear_cancellation();
    co_await aio::aclose_catching(queue);  // a queue's close has no failure of its own to report
    std::rethrow_exception(failure);
  }
  co_return batch->update();
}

ToolCallRunner ReactToolNode::runner_for(std::shared_ptr<const ToolMap> tools, const graph::State& state,
                                         const chat::RunConfig& config) const {
  const std::shared_ptr<ToolOutputManager> agent_manager = parts_.tool_output_manager;
  ToolCallRunner::Inputs inputs{.tools = std::move(tools),
                                .output_manager = active_tool_output_manager(agent_manager, state),
                                .reference_settings = {},
                                .thread_id = {},
                                .thread_id_error = nullptr,
                                .run_configs = parts_.run_configs,
                                .events = events_,
                                .agent_name = parts_.agent_name};
  // Only a managed run reads its thread (storing and resolving outputs).
  if (inputs.output_manager) {
    inputs.reference_settings = agent_manager->config();
    try {
      inputs.thread_id = ThreadIdLookup(parts_.thread_id_key, parts_.agent_name).for_run(config, state);
    } catch (...) {
      aio::rethrow_if_cancelled();
      inputs.thread_id_error = std::current_exception();
    }
  }
  return ToolCallRunner(std::move(inputs));
}

std::shared_ptr<const ReactToolNode::ToolMap> ReactToolNode::ToolMapCache::map_of(const ToolList& tools) {
  std::lock_guard lock(mutex_);
  bool same = map_ && tools.size() == tools_.size();
  for (std::size_t i = 0; same && i < tools.size(); ++i)
    same = tools[i] == tools_[i] && (!tools[i] || tools[i]->name == names_[i]);
  if (same) return map_;
  auto map = std::make_shared<ToolMap>();
  for (const auto& tool : tools)
    if (tool) (*map)[tool->name] = tool;
  tools_ = tools;
  names_.clear();
  for (const auto& tool : tools) names_.push_back(tool ? tool->name : std::string());
  map_ = std::move(map);
  return map_;
}

graph::State ReactToolNode::build_state_update(chat::Messages tool_messages, json::array pending_artifacts,
                                               References reference_updates, const json::object& metadata_delta,
                                               const std::vector<UsageRecord>& tools_token_usage,
                                               const graph::Value* state_metadata) {
  graph::State update;
  update.reserve(5);  // messages, artifacts, references, metadata, usage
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
