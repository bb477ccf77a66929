// Closing an agent's stream while a tool runs: once aclose() returns, no
// tool invocation is alive, the thread's bookkeeping is cleared, and nothing
// left on the loop needs the agent any more.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

#include "aio/cancellation.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace tarn_agents {
namespace {

using namespace testing;
namespace asio = boost::asio;

// A ReAct agent whose per-thread bookkeeping can be inspected.
class InspectableReactAgent : public LangGraphReactAgent {
 public:
  using LangGraphReactAgent::LangGraphReactAgent;

  bool bookkeeping_empty() const {
    std::lock_guard lock(_thread_maps_mutex);
    return _tool_parent_map_by_thread.empty() && _completed_tool_steps_by_thread.empty() &&
           _last_status_step_id_by_thread.empty() && _coordinator_completed_tool_steps_by_thread.empty();
  }
};

struct LiveCount {
  int value = 0;
};

struct LiveGuard {
  std::shared_ptr<LiveCount> live;
  explicit LiveGuard(std::shared_ptr<LiveCount> l) : live(std::move(l)) { ++live->value; }
  ~LiveGuard() { --live->value; }
};

aio::awaitable<chat::ToolOutput> sleep_long(std::shared_ptr<LiveCount> live) {
  LiveGuard guard(live);
  std::exception_ptr failure;
  try {
    co_await aio::sleep(std::chrono::hours(1));
  } catch (...) {
    failure = std::current_exception();
  }
  // Stopping takes a while, as closing a connection would: whoever ends the
  // tool must wait for it.
  co_await aio::clear_cancellation();
  co_await aio::sleep(std::chrono::milliseconds(20));
  if (failure) std::rethrow_exception(failure);
  co_return "woke up";
}

// A tool that sleeps until cancelled, takes a moment to stop, and counts its
// live invocations.
chat::ToolPtr sleeping_tool(std::shared_ptr<LiveCount> live) {
  return make_tool("slow_tool", [live](json::object, const chat::RunConfig&) { return sleep_long(live); });
}

std::any streamed_tool_call() {
  return json::value(json::object{{"event_type", "tool_call"}, {"content", "streaming"}});
}

// A streaming tool: its stream yields a record, then sleeps as sleep_long
// does (counted in `live` while asleep); `cleanups` counts the streams whose
// clean-up has run to its end.
class SleepyStreamingTool : public chat::BaseTool {
 public:
  SleepyStreamingTool(std::shared_ptr<LiveCount> live, std::shared_ptr<LiveCount> cleanups)
      : BaseTool("slow_tool", "Streams, then sleeps."), live_(std::move(live)), cleanups_(std::move(cleanups)) {}

  bool has_streaming() const override { return true; }
  aio::AsyncGenerator<std::any> arun_streaming(json::object, chat::RunConfig) override {
    return aio::AsyncGenerator<std::any>(
        [live = live_, cleanups = cleanups_](aio::Yield<std::any> yield) -> aio::awaitable<void> {
          std::any started = streamed_tool_call();
          co_await yield(std::move(started));
          std::exception_ptr failure;
          try {
            co_await sleep_long(live);
          } catch (...) {
            failure = std::current_exception();
          }
          ++cleanups->value;
          if (failure) std::rethrow_exception(failure);
        });
  }
  aio::awaitable<chat::ToolOutput> arun(json::object, const chat::RunConfig&) override { co_return "plain run"; }

 private:
  std::shared_ptr<LiveCount> live_;
  std::shared_ptr<LiveCount> cleanups_;
};

// The model asks for the tool, then answers. Through an invoker the text
// stream relays a background run; through a chat model it reads the graph's
// event stream.
enum class ModelKind { Invoker, ChatModel };

std::unique_ptr<InspectableReactAgent> agent_with(std::shared_ptr<LiveCount> live,
                                                  ModelKind kind = ModelKind::Invoker,
                                                  chat::ToolPtr tool = nullptr) {
  ModelArg model;
  if (kind == ModelKind::Invoker) {
    model = std::make_shared<ScriptedInvoker>(
        std::vector{call_answer({{"call_1", "slow_tool", {}}}), text_answer("done")});
  } else {
    model = std::make_shared<ScriptedChatModel>(
        std::vector<chat::MessagePtr>{ai_calls({{"call_1", "slow_tool", {}}}), chat::make_ai_message(json::value("done"))});
  }
  return std::make_unique<InspectableReactAgent>(
      "closer", "Use the tool.",
      LangGraphReactAgentOptions{.model = model, .tools = ToolList{tool ? tool : sleeping_tool(live)}});
}

template <class Record>
struct Pull {
  bool done = false;
  std::optional<Record> item;
  std::exception_ptr error;
};

template <class Record>
aio::awaitable<void> pull_into(aio::AsyncGenerator<Record>* stream, std::shared_ptr<Pull<Record>> out) {
  try {
    out->item = co_await stream->next();
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

struct CloseReport {
  int live_before_close = -1;
  bool pull_cancelled = false;
  int live_after_close = -1;
  bool bookkeeping_empty_after_close = false;
};

// Pulls `stream` until the tool runs; that pull is cancelled and the stream
// closed. `seen` gets the records taken before.
template <class Record>
aio::awaitable<CloseReport> close_while_tool_runs(aio::AsyncGenerator<Record>& stream, const LiveCount& live,
                                                  asio::cancellation_signal& cancel, std::vector<Record>& seen) {
  CloseReport report;
  auto ex = co_await aio::current_executor();
  std::shared_ptr<Pull<Record>> pending;
  for (int round = 0; round < 100 && live.value == 0; ++round) {
    pending = std::make_shared<Pull<Record>>();
    asio::co_spawn(ex, pull_into(&stream, pending), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    // A bound on the wait, not a deadline: the run itself only needs the loop.
    for (int i = 0; i < 5000 && !pending->done && live.value == 0; ++i)
      co_await aio::sleep(std::chrono::milliseconds(1));
    if (!pending->done) break;
    if (pending->error) std::rethrow_exception(pending->error);
    if (!pending->item) break;  // the stream ended before the tool ran
    seen.push_back(std::move(*pending->item));
    pending.reset();
  }
  report.live_before_close = live.value;
  if (pending) {
    cancel.emit(asio::cancellation_type::terminal);
    for (int i = 0; i < 5 && !pending->done; ++i) co_await aio::yield_now();
    report.pull_cancelled = pending->done && aio::is_cancellation(pending->error);
  }
  co_await stream.aclose();
  report.live_after_close = live.value;
  co_return report;
}

aio::awaitable<void> let_the_loop_run() {
  for (int i = 0; i < 20; ++i) co_await aio::yield_now();
  co_await aio::sleep(std::chrono::milliseconds(5));
}

TEST(LangGraphReactAgentCloseTest, ClosingTheA2AStreamRightAfterTheToolCallEndsTheTool) {
  auto live = std::make_shared<LiveCount>();
  auto agent = agent_with(live);
  asio::cancellation_signal cancel;  // outlives the pulls it cancels
  std::vector<A2AStreamRecord> seen;
  CloseReport report = aio::run_blocking([&]() -> aio::awaitable<CloseReport> {
    auto stream = agent->arun_a2a_stream("go");
    CloseReport r = co_await close_while_tool_runs(stream, *live, cancel, seen);
    r.bookkeeping_empty_after_close = agent->bookkeeping_empty();
    agent.reset();  // nothing left on the loop may still need the agent
    co_await let_the_loop_run();
    co_return r;
  });
  ASSERT_FALSE(seen.empty());
  const auto* last = std::get_if<A2AEvent>(&seen.back());
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->event_type == A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(report.live_before_close, 1);
  EXPECT_TRUE(report.pull_cancelled);
  EXPECT_EQ(report.live_after_close, 0);
  EXPECT_TRUE(report.bookkeeping_empty_after_close);
  EXPECT_EQ(live->value, 0);
}

TEST(LangGraphReactAgentCloseTest, ClosingTheTextStreamWhileTheToolRunsEndsTheTool) {
  for (ModelKind kind : {ModelKind::Invoker, ModelKind::ChatModel}) {
    SCOPED_TRACE(kind == ModelKind::Invoker ? "invoker: background run" : "chat model: graph event stream");
    auto live = std::make_shared<LiveCount>();
    auto agent = agent_with(live, kind);
    asio::cancellation_signal cancel;  // outlives the pulls it cancels
    std::vector<AgentStreamChunk> seen;
    CloseReport report = aio::run_blocking([&]() -> aio::awaitable<CloseReport> {
      auto stream = agent->arun_stream("go");
      CloseReport r = co_await close_while_tool_runs(stream, *live, cancel, seen);
      agent.reset();
      co_await let_the_loop_run();
      co_return r;
    });
    EXPECT_EQ(report.live_before_close, 1);
    EXPECT_TRUE(report.pull_cancelled);
    EXPECT_EQ(report.live_after_close, 0);
    EXPECT_EQ(live->value, 0);
  }
}

TEST(LangGraphReactAgentCloseTest, ClosingTheStreamWhileAStreamingToolSleepsRunsTheToolStreamsCleanUp) {
  for (ModelKind kind : {ModelKind::Invoker, ModelKind::ChatModel}) {
    SCOPED_TRACE(kind == ModelKind::Invoker ? "invoker" : "chat model");
    auto live = std::make_shared<LiveCount>();
    auto cleanups = std::make_shared<LiveCount>();
    auto agent = agent_with(live, kind, std::make_shared<SleepyStreamingTool>(live, cleanups));
    asio::cancellation_signal cancel;  // outlives the pulls it cancels
    std::vector<A2AStreamRecord> seen;
    int cleanups_after_close = -1;
    CloseReport report = aio::run_blocking([&]() -> aio::awaitable<CloseReport> {
      auto stream = agent->arun_a2a_stream("go");
      CloseReport r = co_await close_while_tool_runs(stream, *live, cancel, seen);
      cleanups_after_close = cleanups->value;
      r.bookkeeping_empty_after_close = agent->bookkeeping_empty();
      agent.reset();
      co_await let_the_loop_run();
      co_return r;
    });
    // The tool's stream had yielded its record (the tool call pulled again)
    // and was asleep when the agent's stream was closed.
    EXPECT_EQ(report.live_before_close, 1);
    EXPECT_EQ(report.live_after_close, 0);
    EXPECT_EQ(cleanups_after_close, 1);
    EXPECT_TRUE(report.bookkeeping_empty_after_close);
    EXPECT_EQ(live->value, 0);
  }
}

}  // namespace
}  // namespace tarn_agents
