// Cancellation: the answer for each state the task's processing can be in.

#include "executor_test_support.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {
namespace {

aio::awaitable<void> wait_long() { co_await aio::sleep(std::chrono::hours(1)); }

aio::awaitable<void> ignore_cancellation() {
  try {
    co_await aio::sleep(std::chrono::hours(1));
  } catch (...) {
  }
  co_await aio::clear_cancellation();
  co_await aio::sleep(std::chrono::milliseconds(5200));
}

aio::awaitable<void> fail_when_cancelled() {
  try {
    co_await aio::sleep(std::chrono::hours(1));
  } catch (...) {
  }
  throw common::RuntimeError("cleanup broke");
}

aio::awaitable<void> finish_at_once() { co_return; }

a2a::RequestContext cancel_request(std::optional<a2a::TaskState> current_state = std::nullopt) {
  std::optional<a2a::Task> current;
  if (current_state) {
    current.emplace();
    current->id = "t";
    current->context_id = "c";
    current->status.state = *current_state;
  }
  return a2a::RequestContext(std::nullopt, "t", "c", current);
}

struct CancelRun {
  std::vector<a2a::Event> processing_events;  // from the execute side
  std::vector<a2a::Event> cancel_events;      // from the cancel side
};

// Runs `processing` as task "t" and cancels it once it runs.
CancelRun cancel_running(ScriptedExecutor& executor, aio::awaitable<void> (*processing)()) {
  auto processing_queue = new_queue();
  auto cancel_queue = new_queue();
  executor.processing = processing;
  auto context = cancel_request(a2a::TaskState::working);
  const auto request = text_request({"q"}, "t");
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto ex = co_await aio::current_executor();
    boost::asio::co_spawn(
        ex,
        [&]() -> aio::awaitable<void> {
          while (!executor.has_active_task("t")) co_await aio::yield_now();
          co_await executor.cancel(context, cancel_queue);
        },
        boost::asio::detached);
    co_await executor.execute(request, processing_queue);
  });
  return {after_start(drain(processing_queue)), drain(cancel_queue)};
}

TEST(ExecutorCancel, StopsARunningProcessing) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedExecutor>();
  auto run = cancel_running(*executor, wait_long);
  ASSERT_EQ(kinds(run.cancel_events), std::vector<std::string>{"status:canceled"});
  EXPECT_EQ(status_text(run.cancel_events[0]), "Task cancelled successfully by client request.");
  EXPECT_FALSE(status_of(run.cancel_events[0]).final);
  EXPECT_EQ(*status_of(run.cancel_events[0]).metadata, (json::object{{"time", 0.0}}));
  ASSERT_EQ(kinds(run.processing_events), std::vector<std::string>{"status:canceled"});
  EXPECT_EQ(status_text(run.processing_events[0]), "Task was cancelled by client.");
  EXPECT_TRUE(logs.contains(logkit::INFO, "Attempting to cancel task t due to client request."));
  EXPECT_TRUE(logs.contains(logkit::INFO,
                            "Task t was externally cancelled and finished its cancellation logic or timed out."));
  EXPECT_FALSE(executor->has_task_entries("t"));
}

TEST(ExecutorCancel, AProcessingThatFailsWhileStoppingIsReported) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedExecutor>();
  auto run = cancel_running(*executor, fail_when_cancelled);
  ASSERT_EQ(kinds(run.cancel_events), std::vector<std::string>{"status:canceled"});
  EXPECT_EQ(status_text(run.cancel_events[0]), "Task cancelled, but an error occurred during its cleanup: cleanup broke");
  ASSERT_EQ(kinds(run.processing_events), std::vector<std::string>{"status:failed"});
  EXPECT_TRUE(
      logs.contains(logkit::ERROR, "Error encountered while waiting for cancelled task t to finish: cleanup broke"));
  EXPECT_FALSE(executor->has_task_entries("t"));
}

TEST(ExecutorCancel, GivesUpWaitingAfterFiveSeconds) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedExecutor>();
  auto run = cancel_running(*executor, ignore_cancellation);
  ASSERT_EQ(kinds(run.cancel_events), std::vector<std::string>{"status:canceled"});
  EXPECT_EQ(status_text(run.cancel_events[0]), "Task cancelled successfully by client request.");
  bool warned = false;
  for (const auto& m : logs.messages(logkit::WARNING))
    warned = warned || m.rfind("Timeout waiting for task t to complete after cancellation request.", 0) == 0;
  EXPECT_TRUE(warned);
}

TEST(ExecutorCancel, AnswersByTheStateOfTheRegisteredTask) {
  struct Case {
    std::string name;
    bool registered;
    bool registered_cancelled;
    std::optional<a2a::TaskState> current;
    std::optional<std::string> answer;
  };
  const std::vector<Case> cases = {
      {"nothing registered", false, false, std::nullopt,
       "Task cancellation processed; task was not actively running or already handled."},
      {"already cancelled", true, true, a2a::TaskState::working, "Task was found to be already cancelled."},
      {"done while working", true, false, a2a::TaskState::working,
       "Task was already done but marked as cancelled per request."},
      {"done and completed", true, false, a2a::TaskState::completed, std::nullopt},
      {"done without a current task", true, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto executor = std::make_shared<ScriptedExecutor>();
    auto queue = new_queue();
    aio::run_blocking([&]() -> aio::awaitable<void> {
      std::shared_ptr<BackgroundTask> task;  // registered: its processing still holds it
      if (c.registered) {
        auto ex = co_await aio::current_executor();
        task = BackgroundTask::spawn(ex, c.registered_cancelled ? wait_long() : finish_at_once());
        if (c.registered_cancelled) task->cancel();
        co_await task->wait();
        executor->tasks().set_processing("t", task);
      }
      co_await executor->cancel(cancel_request(c.current), queue);
    });
    auto events = drain(queue);
    if (c.answer) {
      ASSERT_EQ(kinds(events), std::vector<std::string>{"status:canceled"});
      EXPECT_EQ(status_text(events[0]), *c.answer);
      EXPECT_EQ(*status_of(events[0]).metadata, (json::object{{"time", 0.0}}));
    } else {
      EXPECT_TRUE(events.empty());
    }
    // The update's fresh start time is not left behind.
    EXPECT_FALSE(executor->has_task_entries("t"));
  }
}

}  // namespace
}  // namespace tarn_agents::testing
