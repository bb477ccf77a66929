// Closing an agent's stream while a tool runs: once aclose() returns, no
// tool invocation is alive, the thread's bookkeeping is cleared, and nothing
// left on the loop needs the agent any more.

#include <gtest/gtest.h>

#include "close_fixtures.hpp"

#include <boost/asio/cancellation_signal.hpp>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;

namespace tarn_agents {
namespace {

using namespace testing;
namespace asio = boost::asio;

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
          co_await sleep_long(live, cleanups);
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

std::unique_ptr<InspectableReactAgent> closing_agent_with(std::shared_ptr<LiveCount> live,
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

TEST(LangGraphReactAgentCloseTest, ClosingTheA2AStreamRightAfterTheToolCallEndsTheTool) {
  auto live = std::make_shared<LiveCount>();
  auto agent = closing_agent_with(live);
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
    auto agent = closing_agent_with(live, kind);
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
    auto agent = closing_agent_with(live, kind, std::make_shared<SleepyStreamingTool>(live, cleanups));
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
