// The task lifecycle of the base executor: opening checks, request metadata,
// status updates with cumulative time, and the tracked processing.

#include "executor_test_support.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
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

std::vector<a2a::Event> run_execute(ScriptedExecutor& executor, const a2a::RequestContext& context) {
  auto queue = new_queue();
  aio::run_blocking([&] { return executor.execute(context, queue); });
  return drain(queue);
}

TEST(ExecutorChecks, RefusedMessagesFailWithoutSubmitting) {
  struct Case {
    std::string name;
    std::vector<a2a::Part> parts;
    std::string answer;
  };
  a2a::FileWithBytes file{"aGk=", "a.txt", "text/plain"};
  const std::vector<Case> cases = {
      {"no parts", {}, "No message content provided."},
      {"only a file part", {a2a::FilePart{file, std::nullopt}}, "Extracted query is empty."},
      {"an empty text", {a2a::TextPart{"", std::nullopt}}, "Extracted query is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a2a::MessageSendParams params;
    params.message.message_id = "m";
    params.message.parts = c.parts;
    a2a::RequestContext context(params, "t", "c");
    auto executor = std::make_shared<ScriptedExecutor>();
    executor->script = {event(A2AStreamEventType::FINAL_RESPONSE, "never")};
    auto events = run_execute(*executor, context);
    ASSERT_EQ(kinds(events), std::vector<std::string>{"status:failed"});
    EXPECT_TRUE(status_of(events[0]).final);
    EXPECT_EQ(status_text(events[0]), c.answer);
    EXPECT_FALSE(status_of(events[0]).metadata);  // the updater's own report: no "time"
    EXPECT_FALSE(executor->has_task_entries("t"));
  }
}

TEST(ExecutorChecks, JoinsTextPartsAndSubmitsOnlyNewTasks) {
  auto two_parts = text_request({"a", "b"});
  auto checks = aio::run_blocking([&] { return check_request(two_parts, new_queue()); });
  ASSERT_TRUE(checks);
  EXPECT_EQ(checks->query, "a\nb");

  a2a::Task existing;
  existing.id = "task-1";
  existing.status.state = a2a::TaskState::input_required;
  auto queue = new_queue();
  auto follow_up = text_request({"more"}, "task-1", std::nullopt, existing);
  aio::run_blocking([&] { return check_request(follow_up, queue); });
  EXPECT_EQ(kinds(drain(queue)), std::vector<std::string>{"status:working"});
}

TEST(ExecutorChecks, RequestMetadataComesFromTheSendParametersOnly) {
  auto with_params = text_request({"q"}, "t", json::object{{"user", "ann"}});
  EXPECT_EQ(request_metadata(with_params), (json::object{{"user", "ann"}}));

  a2a::MessageSendParams params;
  params.message.parts.push_back(a2a::TextPart{"q", std::nullopt});
  params.message.metadata = json::object{{"user", "bob"}};
  EXPECT_TRUE(request_metadata(a2a::RequestContext(params, "t", "c")).empty());
}

// A task's clock as an executor keeps it, read from `clock`.
struct TaskClock {
  ExecutorTasks tasks;
  double clock = 1000.0;
  CumulativeTime time{tasks, [this] { return clock; }};
};

TEST(ExecutorStatus, CarriesCumulativeTimeOnTheEvent) {
  TaskClock executor;
  auto queue = new_queue();
  a2a::TaskUpdater updater(queue, "t", "c");
  auto send = [&](StatusUpdateParams params) {
    aio::run_blocking([&] {
      return send_status_update(updater, a2a::TaskState::working, a2a::new_agent_text_message("x", "c", "t"),
                                std::move(params), executor.time);
    });
    return status_of(drain(queue).at(0));
  };
  executor.clock = 50.0;
  auto first = send({.metadata = json::object{{"k", 1}, {"time", 99}}});
  EXPECT_EQ(*first.metadata, (json::object{{"k", 1}, {"time", 0.0}}));
  EXPECT_FALSE(first.status.message->metadata);  // nothing of it inside the message
  executor.clock = 52.0;
  EXPECT_EQ(*send({}).metadata, (json::object{{"time", 2.0}}));
  executor.clock = 40.0;  // a clock reading before the start
  EXPECT_EQ(*send({}).metadata, (json::object{{"time", 0.0}}));
  ASSERT_TRUE(first.status.timestamp);
  EXPECT_EQ(first.status.timestamp->substr(first.status.timestamp->size() - 6), "+00:00");
}

TEST(ExecutorStatus, NeedsBothIds) {
  TaskClock executor;
  auto queue = new_queue();
  a2a::TaskUpdater updater(queue, "t", "c");
  try {
    aio::run_blocking([&] {
      return send_status_update(updater, a2a::TaskState::working, a2a::new_agent_text_message("x"),
                                StatusUpdateParams{.task_id = "t"}, executor.time);
    });
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "task_id and context_id must be provided or available in the message");
  }
  EXPECT_TRUE(drain(queue).empty());
}

aio::awaitable<void> hang_forever() { co_await aio::sleep(std::chrono::hours(1)); }
aio::awaitable<void> fail_with_boom() {
  co_await aio::yield_now();
  throw common::RuntimeError("boom");
}

TEST(ExecutorProcessing, ACancelledProcessingIsAnsweredCanceledNotFinal) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedExecutor>();
  executor->processing = hang_forever;
  auto queue = new_queue();
  const auto request = text_request({"q"}, "t");
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto ex = co_await aio::current_executor();
    // Cancel the processing once it is registered.
    boost::asio::co_spawn(
        ex,
        [executor]() -> aio::awaitable<void> {
          while (!executor->has_active_task("t")) co_await aio::yield_now();
          executor->tasks().processing("t")->cancel();
        },
        boost::asio::detached);
    co_await executor->execute(request, queue);
  });
  auto events = after_start(drain(queue));
  ASSERT_EQ(kinds(events), std::vector<std::string>{"status:canceled"});
  EXPECT_FALSE(status_of(events[0]).final);
  EXPECT_EQ(status_text(events[0]), "Task was cancelled by client.");
  EXPECT_EQ(*status_of(events[0]).metadata, (json::object{{"time", 0.0}}));
  EXPECT_FALSE(executor->has_task_entries("t"));
  EXPECT_TRUE(logs.contains(logkit::INFO, "Agent processing task t was cancelled by client request."));
}

TEST(ExecutorProcessing, AFailingProcessingIsAnsweredFailedFinal) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedExecutor>();
  executor->processing = fail_with_boom;
  auto queue = new_queue();
  const auto request = text_request({"q"}, "t");
  aio::run_blocking([&] { return executor->execute(request, queue); });
  auto events = after_start(drain(queue));
  ASSERT_EQ(kinds(events), std::vector<std::string>{"status:failed"});
  EXPECT_TRUE(status_of(events[0]).final);
  EXPECT_EQ(status_text(events[0]), "Error during execution: boom");
  EXPECT_EQ(*status_of(events[0]).metadata, (json::object{{"time", 0.0}}));
  EXPECT_FALSE(executor->has_task_entries("t"));
  EXPECT_TRUE(logs.contains(logkit::ERROR, "Error during agent execution for task t: boom"));
}

TEST(ExecutorProcessing, RemovingAnUnknownTaskChangesNothing) {
  ScriptedExecutor executor;
  EXPECT_NO_THROW(executor.tasks().remove("nothing"));
}

}  // namespace
}  // namespace tarn_agents::testing
