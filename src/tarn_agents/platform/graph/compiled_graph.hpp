#pragma once
// CompiledStateGraph: a graph ready to run. A run writes its input into the
// channels (over the thread's saved state when there is a checkpointer),
// then runs one node per step from the entry point until a router or edge
// leads to END, the node has no way out, or the step limit is exceeded
// (GraphRecursionError). A node's exception ends the run and reaches the
// caller unchanged; so does a cancellation.
//
// Every node gets the run configuration with a custom stream writer (see
// `get_stream_writer`) and, when the caller's configuration carries a
// context, a fresh child of it for each step: nodes see the caller's
// values, and what a node sets is seen by no one else.
//
// A copy of a compiled graph is the same graph; running streams keep the
// graph alive, so replacing it while a run streams is safe.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/checkpointer.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/graph/stream.hpp"
#include "tarn_agents/platform/graph/stream_event.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::graph {

namespace detail {
struct GraphData;
}

class CompiledStateGraph {
 public:
  // An empty graph; running it is a RuntimeError.
  CompiledStateGraph() = default;
  explicit CompiledStateGraph(std::shared_ptr<const detail::GraphData> data) : data_(std::move(data)) {}

  // Runs to the end and returns the final state (the channel values; managed
  // values are not part of it). Custom records go to the writer the caller's
  // configuration carries, or nowhere.
  aio::awaitable<State> ainvoke(State input, chat::RunConfig config = {}) const;

  // Streams the run as (mode, payload) in the order things happen:
  // "values": the state after the input and after every step;
  // "custom": every record written through the stream writer, delivered
  //   while the step runs (also from tasks the node spawned), before that
  //   step's "values".
  // The next step starts only when the consumer asks for more after a step's
  // "values". Closing the stream (or dropping it) cancels the running node
  // and waits for it to end. ValueError for an unknown mode.
  aio::AsyncGenerator<StreamPart> astream(State input, chat::RunConfig config = {},
                                          std::vector<std::string> stream_mode = {"values"}) const;

  // Streams what the run's chat models and tools report through the
  // configuration's callback sink, as event records ("on_chat_model_stream"
  // with the chunk, "on_tool_end" with the output); a sink the caller set
  // still receives everything. Only `version` "v2" is offered (ValueError
  // otherwise).
  aio::AsyncGenerator<StreamEvent> astream_events(State input, chat::RunConfig config = {},
                                                  std::string version = "v2") const;

  const std::shared_ptr<Checkpointer>& checkpointer() const;
  // The node names, in the order they were added.
  std::vector<std::string> node_names() const;
  bool empty() const noexcept { return !data_; }

 private:
  const std::shared_ptr<const detail::GraphData>& data() const;
  std::shared_ptr<const detail::GraphData> data_;
};

}  // namespace tarn_agents::graph
