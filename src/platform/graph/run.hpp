#pragma once
// Run: the channels and position of one graph run, stepped by the run
// drivers (invoke and the streams). Lives on the run's executor.

#include "aio/awaitable.hpp"
#include "aio/context.hpp"
#include "chat/run_config.hpp"
#include "graph/graph_data.hpp"
#include "graph/state.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace graph::detail {

class Run {
 public:
  // `config` becomes the configuration handed to the nodes; a missing stream
  // writer is replaced by one that drops records. ValueError for a step
  // limit below 1.
  Run(std::shared_ptr<const GraphData> graph, chat::RunConfig config);

  // Loads the thread's saved state, writes the input, saves.
  aio::awaitable<void> start(const State& input);
  bool finished() const noexcept { return current_ == END_INDEX || current_ == NO_EDGE; }

  // Starts the current step: GraphRecursionError past the step limit; gives
  // the node's input state and makes the step's configuration current.
  State begin_step();
  const NodeFn& node() const { return graph_->nodes[current_].fn; }
  const chat::RunConfig& config() const noexcept { return config_; }

  // Writes the node's update, picks the next node, saves, counts the step.
  aio::awaitable<void> finish_step(const State& update);

  // The channel values.
  State values() const;

 private:
  void apply(const State& update);
  std::size_t route() const;
  State snapshot(bool with_managed) const;
  std::optional<std::size_t> channel_index(const State& update, std::size_t slot) const;

  std::shared_ptr<const GraphData> graph_;
  chat::RunConfig config_;
  std::shared_ptr<aio::Context> caller_context_;
  std::vector<std::optional<Value>> slots_;  // per channel; managed ones stay empty
  int limit_;
  int step_ = 0;
  Value is_last_step_, remaining_steps_;  // of the current step
  std::size_t current_;
};

}  // namespace graph::detail
