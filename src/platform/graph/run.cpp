/*
 * Advances one graph run step by step over a vector of slots that runs parallel to the graph's
 * channels. start applies the saved state and then the input; after that begin_step hands out a
 * snapshot for the current node, and finish_step applies the node's update, routes, counts the
 * step and saves. The position and the step count move only in finish_step, so every step begun
 * must be finished before the next one begins.
 */
#include "graph/run.hpp"

#include "graph/constants.hpp"
#include "graph/errors.hpp"
#include "graph/state_access.hpp"

#include <string>

namespace graph::detail {

Run::Run(std::shared_ptr<const GraphData> graph, chat::RunConfig config)
    : graph_(std::move(graph)),
      config_(std::move(config)),
      caller_context_(config_.context),
      slots_(graph_->channels.size()),
      limit_(config_.recursion_limit.value_or(DEFAULT_RECURSION_LIMIT)),
      current_(graph_->entry) {
  if (limit_ < 1) throw common::ValueError("recursion_limit must be at least 1, got " + std::to_string(limit_));
  if (!config_.stream_writer) config_.stream_writer = [](std::any) {};
}

// The saved state goes in before the input, so on a plain channel the input replaces the saved
// value, and on a channel with a reducer it is combined with it.
aio::awaitable<void> Run::start(const State& input) {
  if (auto& saver = graph_->checkpointer) {
    if (auto saved = co_await saver->aget(config_)) apply(*saved);
  }
  apply(input);
  if (auto& saver = graph_->checkpointer) co_await saver->aput(config_, values());
}

// With a limit of 3, steps 0, 1 and 2 run with 3, 2 and 1 steps remaining, step 2 is flagged as
// the last, and a fourth call throws.
State Run::begin_step() {
  if (step_ >= limit_)
    throw GraphRecursionError("Recursion limit of " + std::to_string(limit_) +
                              " reached without hitting a stop condition. You can increase the limit by "
                              "setting the `recursion_limit` config key.");
  // Each step gets a child of the caller's context, not of the previous step's, so contexts do not
  // nest deeper as the run goes on.
  if (caller_context_) config_.context = aio::Context::child_of(caller_context_);
  static const Value yes(true), no(false);
  is_last_step_ = step_ == limit_ - 1 ? yes : no;
  remaining_steps_ = Value(limit_ - step_);
  return snapshot(true);
}

aio::awaitable<void> Run::finish_step(const State& update) {
  apply(update);
  // Routing follows apply so that the router sees what the node has just written.
  current_ = route();
  ++step_;
  if (auto& saver = graph_->checkpointer) co_await saver->aput(config_, values());
}

std::optional<std::size_t> Run::channel_index(const State& update, std::size_t slot) const {
  const auto& keys = StateAccess::keys(update);
  if (keys == graph_->keys) return slot;  // built from one of our own states
  const auto& name = (*keys)[slot];
  const auto& ours = *graph_->keys;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (ours[i] == name) return i;
  return std::nullopt;
}

void Run::apply(const State& update) {
  const auto& written = StateAccess::slots(update);
  for (std::size_t i = 0; i < written.size(); ++i) {
    // An empty slot means the update does not touch this key, so the channel keeps its value.
    if (!written[i]) continue;
    // Keys the schema does not know, and managed values, are not written.
    auto index = channel_index(update, i);
    if (!index) continue;
    const Channel& channel = graph_->channels[*index];
    if (channel.managed) continue;
    auto& slot = slots_[*index];
    if (channel.reducer) {
      Value current = slot ? std::move(*slot) : Value();
      slot.reset();  // sole owner while the reducer runs
      slot = channel.reducer(std::move(current), *written[i]);
    } else {
      slot = *written[i];
    }
  }
}

// A direct router answers with a node name or END; otherwise its answer is a key of the path map,
// whose targets are already node indexes.
std::size_t Run::route() const {
  const CompiledNode& node = graph_->nodes[current_];
  if (!node.branch) return node.next;
  std::string answer = node.branch->router(snapshot(true));
  if (node.branch->direct) {
    if (answer == END) return END_INDEX;
    auto it = graph_->node_index.find(answer);
    if (it == graph_->node_index.end())
      throw InvalidUpdateError("the router of node '" + node.name + "' chose unknown node '" + answer + "'");
    return it->second;
  }
  auto it = node.branch->targets.find(answer);
  if (it == node.branch->targets.end())
    throw InvalidUpdateError("the router of node '" + node.name + "' answered '" + answer +
                             "', which its path map does not list");
  return it->second;
}

// Managed values live outside slots_ and are filled into the copy on request. Nodes and routers
// see them; values, and so the checkpoints, leave them out.
State Run::snapshot(bool with_managed) const {
  std::vector<std::optional<Value>> slots = slots_;
  if (with_managed) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const auto& managed = graph_->channels[i].managed;
      if (!managed) continue;
      slots[i] = *managed == Managed::is_last_step ? is_last_step_ : remaining_steps_;
    }
  }
  return StateAccess::make(graph_->keys, std::move(slots));
}

State Run::values() const { return snapshot(false); }

}  // namespace graph::detail
