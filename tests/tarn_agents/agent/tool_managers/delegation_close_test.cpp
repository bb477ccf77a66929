// Closing a parent agent's stream while it waits for a sub-agent it
// delegated to: once the close returns, the sub-agent's run has ended too,
// its tool's clean-up included, and neither agent's bookkeeping keeps the
// thread.

#include "tarn_agents/agent/react/close_fixtures.hpp"

#include <boost/asio/cancellation_signal.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;

namespace tarn_agents::testing {
namespace {

// Which stream of the parent is read, then closed.
enum class ParentStream { A2A, Text };

struct DelegationCloseReport {
  CloseReport close;
  int cleanups_after_close = -1;
  bool sub_bookkeeping_empty_after_close = false;
};

// The parent delegates to "sleeper", whose one tool sleeps until cancelled;
// the parent's stream is closed while that tool sleeps.
DelegationCloseReport close_parent_mid_delegation(ParentStream which) {
  auto live = std::make_shared<LiveCount>();
  auto cleanups = std::make_shared<LiveCount>();
  auto sub_model = std::make_shared<ScriptedInvoker>(
      std::vector{call_answer({{"call_sub", "slow_tool", {}}}), text_answer("slept")});
  auto sub = std::make_shared<InspectableReactAgent>(
      "sleeper", "Use the tool.",
      LangGraphReactAgentOptions{.model = sub_model, .tools = ToolList{sleeping_tool(live, cleanups)}});
  auto parent_model = std::make_shared<ScriptedInvoker>(std::vector{
      call_answer({{"call_parent", "delegate_to_sleeper", json::object{{"query", "sleep"}}}}), text_answer("done")});
  auto parent = std::make_shared<InspectableReactAgent>(
      "coordinator", "Delegate.",
      LangGraphReactAgentOptions{.model = parent_model, .agents = std::vector<std::shared_ptr<BaseAgent>>{sub}});

  boost::asio::cancellation_signal cancel;  // outlives the pulls it cancels
  DelegationCloseReport report;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    if (which == ParentStream::A2A) {
      std::vector<A2AStreamRecord> seen;
      auto stream = parent->arun_a2a_stream("Ask the sleeper.");
      report.close = co_await close_while_tool_runs(stream, *live, cancel, seen);
    } else {
      std::vector<AgentStreamChunk> seen;
      auto stream = parent->arun_stream("Ask the sleeper.");
      report.close = co_await close_while_tool_runs(stream, *live, cancel, seen);
    }
    report.cleanups_after_close = cleanups->value;
    report.close.bookkeeping_empty_after_close = parent->bookkeeping_empty();
    report.sub_bookkeeping_empty_after_close = sub->bookkeeping_empty();
    parent.reset();  // nothing left on the loop may still need the agents
    sub.reset();
    co_await let_the_loop_run();
  });
  EXPECT_EQ(live->value, 0);
  return report;
}

TEST(DelegationClose, ClosingTheParentsStreamMidDelegationEndsTheSubAgentsToolFirst) {
  for (ParentStream which : {ParentStream::A2A, ParentStream::Text}) {
    SCOPED_TRACE(which == ParentStream::A2A ? "A2A stream" : "text stream");
    DelegationCloseReport report = close_parent_mid_delegation(which);
    // (Whether a pull was pending when the stream was closed varies: the
    // A2A stream forwards the sub-agent's tool call just as its tool starts.)
    EXPECT_EQ(report.close.live_before_close, 1);
    EXPECT_EQ(report.close.live_after_close, 0);
    EXPECT_EQ(report.cleanups_after_close, 1);
    EXPECT_TRUE(report.close.bookkeeping_empty_after_close);
    EXPECT_TRUE(report.sub_bookkeeping_empty_after_close);
  }
}

}  // namespace
}  // namespace tarn_agents::testing
