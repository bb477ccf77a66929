// Cancelling a task served by the graph agent executor while the agent's
// tool runs: once the cancel has completed (a cancel request answered, or
// the cancelled request itself ended), the tool has stopped, the agent's
// per-thread bookkeeping is cleared and the executor keeps nothing of the
// task.

#include "executor_test_support.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/a2a/server/langgraph_executor.hpp"
#include "tarn_agents/agent/react/close_fixtures.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;

namespace tarn_agents::testing {
namespace {

namespace asio = boost::asio;

std::shared_ptr<InspectableReactAgent> agent_with_sleeping_tool(std::shared_ptr<LiveCount> live) {
  auto model = std::make_shared<ScriptedInvoker>(
      std::vector{call_answer({{"call_1", "slow_tool", {}}}), text_answer("done")});
  return std::make_shared<InspectableReactAgent>(
      "sleeper", "Use the tool.", LangGraphReactAgentOptions{.model = model, .tools = ToolList{sleeping_tool(live)}});
}

aio::awaitable<void> execute_until_done(std::shared_ptr<LangGraphA2AExecutor> executor, a2a::RequestContext request,
                                        std::shared_ptr<a2a::EventQueue> queue, std::shared_ptr<bool> done) {
  try {
    co_await executor->execute(request, queue);
  } catch (...) {
    ADD_FAILURE() << "execute raised: " << common::exception_message(std::current_exception());
  }
  *done = true;
}

a2a::RequestContext cancel_request_for(std::string task_id) {
  a2a::Task current;
  current.id = task_id;
  current.context_id = "ctx-1";
  current.status.state = a2a::TaskState::working;
  return a2a::RequestContext(std::nullopt, std::move(task_id), "ctx-1", std::move(current));
}

// How the task is cancelled: by a cancel request, or by cancelling the
// request that runs it (its server gives up on it).
enum class CancelWay { CancelRequest, ExecuteCancelled };

struct CancelReport {
  int live_before_cancel = -1;
  int live_after_cancel = -1;
  bool bookkeeping_empty_after_cancel = false;
  bool executor_entries_after_cancel = true;
  bool execute_ended = false;
  std::vector<a2a::Event> execute_events;
  std::vector<a2a::Event> cancel_events;
};

CancelReport cancel_while_the_tool_sleeps(CancelWay way) {
  auto live = std::make_shared<LiveCount>();
  auto agent = agent_with_sleeping_tool(live);
  auto executor = std::make_shared<LangGraphA2AExecutor>(agent);
  auto execute_queue = new_queue();
  auto cancel_queue = new_queue();
  auto done = std::make_shared<bool>(false);
  asio::cancellation_signal execute_cancel;  // outlives the request it cancels
  const a2a::RequestContext request = text_request({"go"}, "t");
  const a2a::RequestContext cancel_request = cancel_request_for("t");
  CancelReport report;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto ex = co_await aio::current_executor();
    asio::co_spawn(ex, execute_until_done(executor, request, execute_queue, done),
                   asio::bind_cancellation_slot(execute_cancel.slot(), asio::detached));
    // A bound on the wait, not a deadline: the run itself only needs the loop.
    for (int i = 0; i < 5000 && live->value == 0 && !*done; ++i) co_await aio::sleep(std::chrono::milliseconds(1));
    report.live_before_cancel = live->value;
    if (way == CancelWay::CancelRequest) {
      co_await executor->cancel(cancel_request, cancel_queue);
    } else {
      execute_cancel.emit(asio::cancellation_type::terminal);
      for (int i = 0; i < 5000 && !*done; ++i) co_await aio::sleep(std::chrono::milliseconds(1));
    }
    report.live_after_cancel = live->value;
    report.bookkeeping_empty_after_cancel = agent->bookkeeping_empty();
    // The request ends on its own after a cancel request.
    for (int i = 0; i < 5000 && !*done; ++i) co_await aio::sleep(std::chrono::milliseconds(1));
    report.execute_ended = *done;
    report.executor_entries_after_cancel = executor->has_task_entries("t");
  });
  report.execute_events = drain(execute_queue);
  report.cancel_events = drain(cancel_queue);
  return report;
}

TEST(ExecutorClose, CancellingATaskWhileItsToolSleepsEndsTheToolBeforeTheCancelCompletes) {
  for (CancelWay way : {CancelWay::CancelRequest, CancelWay::ExecuteCancelled}) {
    SCOPED_TRACE(way == CancelWay::CancelRequest ? "cancel request" : "request cancelled");
    CancelReport report = cancel_while_the_tool_sleeps(way);
    EXPECT_EQ(report.live_before_cancel, 1);
    EXPECT_EQ(report.live_after_cancel, 0);
    EXPECT_TRUE(report.bookkeeping_empty_after_cancel);
    EXPECT_TRUE(report.execute_ended);
    EXPECT_FALSE(report.executor_entries_after_cancel);
    ASSERT_FALSE(report.execute_events.empty());
    EXPECT_EQ(kinds(report.execute_events).back(), "status:canceled");
    EXPECT_EQ(status_text(report.execute_events.back()), "Task was cancelled by client.");
    if (way == CancelWay::CancelRequest) {
      ASSERT_EQ(kinds(report.cancel_events), std::vector<std::string>{"status:canceled"});
      EXPECT_EQ(status_text(report.cancel_events[0]), "Task cancelled successfully by client request.");
    }
  }
}

}  // namespace
}  // namespace tarn_agents::testing
