#include "tarn_agents/platform/graph/run.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/graph/add_messages.hpp"
#include "tarn_agents/platform/graph/constants.hpp"
#include "tarn_agents/platform/graph/errors.hpp"
#include "tarn_agents/platform/graph/state_access.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace tarn_agents::graph::detail {

Run::Run(std::shared_ptr<const GraphData> graph, chat::RunConfig config)
    : graph_(std::move(graph)),
      config_(std::move(config)),
      caller_context_(config_.context),
      state_(StateAccess::make(graph_->keys)),
      previous_(graph_->channels.size()),
      limit_(config_.recursion_limit.value_or(DEFAULT_RECURSION_LIMIT)),
      current_(graph_->entry) {
  if (limit_ < 1) throw common::ValueError("recursion_limit must be at least 1, got " + std::to_string(limit_));
  if (!config_.stream_writer) config_.stream_writer = [](std::any) {};
}

aio::awaitable<void> Run::start(State&& input) {
  if (auto& saver = graph_->checkpointer) {
    if (auto saved = co_await saver->aget(config_)) apply(std::move(*saved));
  }
  apply(std::move(input));
  if (saves()) co_await save();
}

const State& Run::begin_step() {
  if (step_ >= limit_)
    throw GraphRecursionError("Recursion limit of " + std::to_string(limit_) +
                              " reached without hitting a stop condition. You can increase the limit by "
                              "setting the `recursion_limit` config key.");
  if (caller_context_) next_step_context();
  // Never destroyed: graphs run on loop threads while the process exits too.
  static const common::NoDestructor<Value> LAST(true), NOT_LAST(false);
  for (std::size_t i : graph_->managed) {
    auto& slot = StateAccess::slot(state_, i);
    if (*graph_->channels[i].managed == Managed::is_last_step) {
      const Value& now = step_ == limit_ - 1 ? *LAST : *NOT_LAST;
      if (!slot || !slot->same_object(now)) slot = now;
    } else {
      slot = Value(limit_ - step_);
    }
  }
  return state_;
}

void Run::next_step_context() {
  auto& context = config_.context;
  if (context != caller_context_ && context.use_count() == 1) {
    // No one kept the last step's context: it becomes the new step's in
    // place, a new context as far as anyone can tell (a new id, the caller's
    // values). Whoever let go of it last, on whatever thread, is done with it.
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    aio::Context* reused = context.get();
    std::destroy_at(reused);
    std::construct_at(reused, *caller_context_);
    return;
  }
  // From the per-thread blocks of step allocations.
  context = std::allocate_shared<aio::Context>(StepAllocator<void>(), *caller_context_);
}

void Run::finish_step(State&& update) {
  apply(std::move(update));
  current_ = route();
  ++step_;
}

aio::awaitable<void> Run::save() {
  if (auto& saver = graph_->checkpointer) co_await saver->aput(config_, values());
}

std::size_t Run::channel_index(const State& update, std::size_t slot) const {
  if (StateAccess::has_keys(update, graph_->keys)) return slot;  // built from one of our own states
  // The run's own state has exactly the channels' keys (NO_SLOT for others).
  return StateAccess::index_of(state_, StateAccess::key_at(update, slot));
}

void Run::apply(State&& update) {
  for (std::size_t i = 0; i < StateAccess::slot_count(update); ++i) {
    auto& written = StateAccess::slot(update, i);
    if (!written) continue;
    // Keys the schema does not know, and managed values, are not written.
    auto index = channel_index(update, i);
    if (index == StateAccess::NO_SLOT) continue;
    const Channel& channel = graph_->channels[index];
    if (channel.managed) continue;
    auto& slot = StateAccess::slot(state_, index);
    if (channel.reducer) {
      Value current = slot ? std::move(*slot) : Value();
      slot.reset();  // the reducer gets the only reference, to change it in place
      if (graph_->merges_messages[index]) {
        reuse_previous(index, current, previous_[index].extended);
        previous_[index].extended = detail::merge_messages_into(current, *written);
        slot = std::move(current);
      } else {
        reuse_previous(index, current, false);
        slot = channel.reducer(std::move(current), std::move(*written));
      }
    } else {
      slot = std::move(*written);
    }
  }
}

// A reader that keeps each snapshot until the next one shares the channel's
// value when the step's update comes, so the reducer would have to copy it
// whole (a message list: every entry counted again, and released again when
// the reader lets go of it). The value before it, which such a reader has let
// go of by now, is kept instead and assigned the current one in place (for a
// list: the few entries that differ), and the reducer gets it as its own.
//
// `extends`: the reducer's last result began with the entries of the value it
// was given, which is the one kept (see below), so that value is extended by
// the entries past its own without comparing those.
void Run::reuse_previous(std::size_t index, Value& current, bool extends) {
  Value& previous = previous_[index].value;
  if (previous.same_object(current)) previous = Value();  // the reducer kept the value it was given
  if (current.is_none() || current.sole_owner()) {
    previous = Value();  // changed in place: nothing to keep
    return;
  }
  Value spare = std::exchange(previous, current);
  if (spare.assign_in_place(current, extends)) current = std::move(spare);
}

std::size_t Run::route() const {
  const CompiledNode& node = graph_->nodes[current_];
  if (!node.branch) return node.next;
  std::string answer = node.branch->router(state_);
  if (node.branch->direct) {
    if (answer == END) return END_INDEX;
    auto it = graph_->node_index.find(answer);
    if (it == graph_->node_index.end())
      throw InvalidUpdateError("the router of node '" + node.name + "' chose unknown node '" + answer + "'");
    return it->second;
  }
  for (const auto& [key, target] : node.branch->targets)
    if (key == answer) return target;
  throw InvalidUpdateError("the router of node '" + node.name + "' answered '" + answer +
                           "', which its path map does not list");
}

State Run::take_values() {
  for (std::size_t i : graph_->managed) StateAccess::slot(state_, i).reset();
  return std::move(state_);
}

}  // namespace tarn_agents::graph::detail
