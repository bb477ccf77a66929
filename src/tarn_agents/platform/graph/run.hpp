#pragma once
// Run: the channels and position of one graph run, stepped by the run
// drivers (invoke and the streams). Lives on the run's executor.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/graph_data.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/graph/state_access.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tarn_agents::graph::detail {

class Run {
 public:
  // `config` becomes the configuration handed to the nodes; a missing stream
  // writer is replaced by one that drops records. ValueError for a step
  // limit below 1.
  Run(std::shared_ptr<const GraphData> graph, chat::RunConfig config);

  // Loads the thread's saved state, writes the input (moving its values), saves.
  aio::awaitable<void> start(State&& input);
  // `start` for a graph without a checkpointer: writes the input at once,
  // without a coroutine of its own.
  void write_input(State&& input) { apply(std::move(input)); }
  bool finished() const noexcept { return current_ == END_INDEX || current_ == NO_EDGE; }

  // Starts the current step: GraphRecursionError past the step limit; makes
  // the step's configuration current and gives the node's input: the run's
  // own state with the step's managed values, valid until `finish_step`.
  const State& begin_step();
  const NodeFn& node() const { return graph_->nodes[current_].fn; }
  const chat::RunConfig& config() const noexcept { return config_; }

  // Writes the node's update (its values are moved into the channels),
  // picks the next node, counts the step.
  void finish_step(State&& update);
  // Saves the channel values when the graph has a checkpointer.
  aio::awaitable<void> save();
  bool saves() const noexcept { return graph_->checkpointer != nullptr; }

  // A copy of the channel values (the run's state has exactly the channels'
  // slots; managed ones stay absent).
  State values() const { return StateAccess::copy_without(state_, graph_->keys, graph_->managed); }
  // The channel values, for a run that has ended.
  State take_values();

 private:
  // Makes the configuration's context a fresh child of the caller's.
  void next_step_context();
  void apply(State&& update);
  // The value to hand channel `index`'s reducer in place of `current`.
  void reuse_previous(std::size_t index, Value& current, bool extends);
  std::size_t route() const;
  // The channel written by slot `slot` of `update`, or StateAccess::NO_SLOT.
  std::size_t channel_index(const State& update, std::size_t slot) const;

  std::shared_ptr<const GraphData> graph_;
  chat::RunConfig config_;
  std::shared_ptr<aio::Context> caller_context_;
  // The channel values under the schema's keys; managed slots hold the
  // current step's values while a step runs.
  State state_;
  // Per channel, the value it held before its reducer last had to leave the
  // current one to a reader (none otherwise): see `reuse_previous`; and, for
  // a message channel, whether its last merge kept the entries of the list
  // it was given and only appended (that list is the one kept, if any).
  struct Previous {
    Value value;
    bool extended = false;
  };
  std::vector<Previous, StepAllocator<Previous>> previous_;
  int limit_;
  int step_ = 0;
  std::size_t current_;
};

}  // namespace tarn_agents::graph::detail
