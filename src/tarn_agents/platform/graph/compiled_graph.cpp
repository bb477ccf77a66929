#include "tarn_agents/platform/graph/compiled_graph.hpp"

#include "tarn_agents/platform/graph/graph_data.hpp"
#include "tarn_agents/platform/graph/detail/live_queue.hpp"
#include "tarn_agents/platform/graph/run.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"

#include <boost/asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarn_agents::graph {

namespace {

namespace asio = boost::asio;
using detail::LiveQueue;
using detail::Run;

constexpr const char* EMPTY_GRAPH = "the graph is empty: compile a StateGraph first";
// The modes' names, made into every part from a text of known length: copied
// without a call, unlike a string whose length is known only at run time.
constexpr std::string_view VALUES_MODE = "values";
constexpr std::string_view CUSTOM_MODE = "custom";

// The current step's node, awaited in the caller's frame.
aio::awaitable<State> call_inline(Run& run) {
  const State& input = run.begin_step();
  return run.node()(input, run.config());
}

// A yield of the run's values or of a record, its item made here, in a plain
// function: made inside `drive`, each item would be a temporary its coroutine
// frame holds across the wait, one per place it yields.
template <class Stream>
auto yield_snapshot(const aio::Yield<typename Stream::Item>& yield, const Stream& stream, const Run& run) {
  return yield(stream.snapshot(run));
}

template <class Stream>
auto yield_record(const aio::Yield<typename Stream::Item>& yield, std::any& record) {
  return yield(Stream::record(std::move(record)));
}

// Runs a graph for a stream: `Stream` says how the run's values and the
// records written while a node runs (the live queue) become the stream's items.
// It is a template parameter, not a set of callbacks: a step then costs no
// indirect call and no optional item that nobody asked for.
template <class Stream>
aio::awaitable<void> drive(std::shared_ptr<const detail::GraphData> graph, State input, chat::RunConfig config,
                           Stream stream, aio::Yield<typename Stream::Item> yield) {
  std::shared_ptr<LiveQueue> queue;
  if (stream.live()) {
    auto ex = co_await asio::this_coro::executor;
    // The queue wakes through this frame's `yield` only until `detach` below,
    // so a reference serves (and a std::function holds it without allocating).
    const aio::Yield<typename Stream::Item>* waker = &yield;
    queue = std::make_shared<LiveQueue>(ex, [waker] { waker->notify(); });
    stream.install(config, queue);
  }
  // Writes that come after the run (from tasks that kept the writer) wake no one.
  struct Detach {
    LiveQueue* queue;
    ~Detach() {
      if (queue) queue->detach();
    }
  } detach{queue.get()};
  // On the heap: held in the frame, the run would make it one that only the
  // general allocator's slow path serves.
  auto run_holder = std::make_unique<Run>(graph, std::move(config));
  Run& run = *run_holder;
  // Nodes are awaited here while the stream's pulls take the records they
  // write straight from the queue: they stream while a step runs (also those
  // of tasks the node spawned), and a node needs no task of its own. The
  // queue stays lent for the whole run: a pull consults it only while this
  // coroutine awaits something (a node, the checkpointer), and everything in
  // it then was written after the last item this coroutine yielded.
  if (queue)
    yield.lend([&queue]() -> std::optional<typename Stream::Item> {
      if (auto record = queue->pop()) return Stream::record(std::move(*record));
      return std::nullopt;
    });
  struct Reclaim {
    const aio::Yield<typename Stream::Item>& yield;
    ~Reclaim() { yield.reclaim(); }
  } reclaim{yield};
  if (run.saves()) co_await run.start(std::move(input));
  else run.write_input(std::move(input));
  // The values after the input, then after every step: one place that
  // yields them keeps the coroutine small.
  for (;;) {
    if (stream.values()) co_await yield_snapshot(yield, stream, run);
    if (run.finished()) break;
    State update = co_await call_inline(run);
    // Closing a live stream cancels the node where it waits; a step that
    // ends after the close is not written.
    if (queue && yield.closing()) throw aio::Cancelled();
    run.finish_step(std::move(update));
    if (run.saves()) co_await run.save();
    // Records written after the node returned.
    if (queue)
      while (auto record = queue->pop()) co_await yield_record<Stream>(yield, *record);
  }
  // Records written after the last step's values were taken.
  if (queue)
    while (auto record = queue->pop()) co_await yield_record<Stream>(yield, *record);
}

// The items of `astream`: the modes the caller asked for.
class PartStream {
 public:
  using Item = StreamPart;
  PartStream(bool values, bool custom) : values_(values), custom_(custom) {}

  bool live() const noexcept { return custom_; }
  static void install(chat::RunConfig& config, const std::shared_ptr<LiveQueue>& queue) {
    config.stream_writer = [queue](std::any record) { queue->push(std::move(record)); };
  }
  static StreamPart record(std::any record) {
    return StreamPart{std::string(CUSTOM_MODE), State(), std::move(record)};
  }
  bool values() const noexcept { return values_; }
  static StreamPart snapshot(const Run& run) { return StreamPart{std::string(VALUES_MODE), run.values(), {}}; }

 private:
  bool values_;
  bool custom_;
};

// Feeds the chat-model and tool reports of a run into its event stream, and
// on to the sink the caller had set.
class EventSink : public chat::CallbackSink {
 public:
  EventSink(std::shared_ptr<LiveQueue> queue, std::shared_ptr<chat::CallbackSink> next)
      : queue_(std::move(queue)), next_(std::move(next)) {}

  void on_chat_model_stream(const chat::MessagePtr& chunk) override {
    queue_->push(StreamEvent{"on_chat_model_stream", {}, chunk, std::nullopt});
    if (next_) next_->on_chat_model_stream(chunk);
  }
  void on_tool_end(const std::string& tool_name, const chat::ToolOutput& output) override {
    queue_->push(StreamEvent{"on_tool_end", tool_name, nullptr, output});
    if (next_) next_->on_tool_end(tool_name, output);
  }

 private:
  std::shared_ptr<LiveQueue> queue_;
  std::shared_ptr<chat::CallbackSink> next_;
};

// The items of `astream_events`: what the run's models and tools report.
class EventStream {
 public:
  using Item = StreamEvent;

  static bool live() noexcept { return true; }
  static void install(chat::RunConfig& config, const std::shared_ptr<LiveQueue>& queue) {
    config.callbacks = std::make_shared<EventSink>(queue, config.callbacks);
  }
  static StreamEvent record(std::any record) { return std::any_cast<StreamEvent>(std::move(record)); }
  static bool values() noexcept { return false; }
  static StreamEvent snapshot(const Run&) { return {}; }  // never asked for
};

aio::awaitable<State> invoke(std::shared_ptr<const detail::GraphData> graph, State input, chat::RunConfig config) {
  if (!graph) throw common::RuntimeError(EMPTY_GRAPH);
  Run run(graph, std::move(config));
  if (run.saves()) co_await run.start(std::move(input));
  else run.write_input(std::move(input));
  while (!run.finished()) {
    State update = co_await call_inline(run);
    run.finish_step(std::move(update));
    if (run.saves()) co_await run.save();
  }
  co_return run.take_values();
}

}  // namespace

const std::shared_ptr<const detail::GraphData>& CompiledStateGraph::data() const {
  if (!data_) throw common::RuntimeError(EMPTY_GRAPH);
  return data_;
}

aio::awaitable<State> CompiledStateGraph::ainvoke(State input, chat::RunConfig config) const {
  // Not a coroutine itself: the run must not depend on this object, which
  // may be a temporary.
  return invoke(data_, std::move(input), std::move(config));
}

aio::AsyncGenerator<StreamPart> CompiledStateGraph::astream(State input, chat::RunConfig config,
                                                            std::vector<std::string> stream_mode) const {
  auto graph = data();
  bool want_values = false, want_custom = false;
  for (const auto& mode : stream_mode) {
    if (mode == "values") want_values = true;
    else if (mode == "custom") want_custom = true;
    else throw common::ValueError("unknown stream mode '" + mode + "': expected 'values' or 'custom'");
  }
  return aio::AsyncGenerator<StreamPart>(
      [graph, input = std::move(input), config = std::move(config),
       stream = PartStream(want_values, want_custom)](aio::Yield<StreamPart> yield) mutable {
        // A generator calls its producer once: the run takes the captures over.
        return drive(std::move(graph), std::move(input), std::move(config), stream, std::move(yield));
      });
}

aio::AsyncGenerator<StreamEvent> CompiledStateGraph::astream_events(State input, chat::RunConfig config,
                                                                    std::string version) const {
  auto graph = data();
  if (version != "v2") throw common::ValueError("astream_events offers version 'v2' only, got '" + version + "'");
  return aio::AsyncGenerator<StreamEvent>(
      [graph, input = std::move(input), config = std::move(config)](aio::Yield<StreamEvent> yield) mutable {
        // A generator calls its producer once: the run takes the captures over.
        return drive(std::move(graph), std::move(input), std::move(config), EventStream(), std::move(yield));
      });
}

const std::shared_ptr<Checkpointer>& CompiledStateGraph::checkpointer() const { return data()->checkpointer; }

std::vector<std::string> CompiledStateGraph::node_names() const {
  std::vector<std::string> names;
  for (const auto& node : data()->nodes) names.push_back(node.name);
  return names;
}

}  // namespace tarn_agents::graph
