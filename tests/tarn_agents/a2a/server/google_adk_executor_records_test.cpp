// The Google ADK executor with a scripted agent stream: each kind of status
// record becomes its task update, reading stops at the record that ends the
// task, and the agent is given the task as its session and never the request
// metadata, which travels with the answer instead.

#include "executor_test_support.hpp"

#include "tarn_agents/a2a/server/google_adk_executor.hpp"

#include <gtest/gtest.h>

namespace tarn_agents::testing {
namespace {

class ScriptedADKExecutor : public GoogleADKExecutor {
 public:
  using GoogleADKExecutor::GoogleADKExecutor;

  std::vector<json::object> script;
  std::vector<RunArgs> given;
  int records_pulled = 0;

 protected:
  aio::AsyncGenerator<json::object> open_agent_stream(std::string, RunArgs args) override {
    given.push_back(std::move(args));
    return aio::AsyncGenerator<json::object>([this](aio::Yield<json::object> yield) -> aio::awaitable<void> {
      for (const auto& record : script) {
        ++records_pulled;
        co_await yield(record);
      }
    });
  }
};

std::shared_ptr<ScriptedADKExecutor> scripted_executor(std::vector<json::object> script) {
  auto executor = std::make_shared<ScriptedADKExecutor>(
      std::make_shared<GoogleADKAgent>("weather_agent", "Answer weather questions.", "gemini-2.0-flash"));
  executor->script = std::move(script);
  return executor;
}

// The events of one request for task-1 with the request metadata {"user": "ann"}.
std::vector<a2a::Event> run_execute(GoogleADKExecutor& executor) {
  const a2a::RequestContext request = text_request({"Weather?"}, "task-1", json::object{{"user", "ann"}});
  auto queue = new_queue();
  aio::run_blocking([&] { return executor.execute(request, queue); });
  return drain(queue);
}

json::object record(std::string status, json::value content) {
  json::object r{{"status", std::move(status)}};
  if (!content.is_null()) r["content"] = std::move(content);
  return r;
}

TEST(GoogleADKExecutorRecords, EachStatusRecordBecomesItsUpdateAndTheEndingOneStopsReading) {
  struct Case {
    std::string name;
    std::vector<json::object> script;
    std::vector<std::string> updates;  // after the task's start
    std::string last_text;
    int pulled;
  };
  const json::object sign_in{{"message", "Sign in."}, {"auth_url", "https://a.example"}};
  const std::vector<Case> cases{
      {"canceled",
       {record("working", "Looking"), record("canceled", "Stopped by the user."), record("working", "late")},
       {"status:working", "status:canceled"},
       "Stopped by the user.",
       2},
      {"auth_required",
       {record("auth_required", sign_in), record("completed", "late")},
       {"status:auth-required"},
       "Sign in. Visit https://a.example",
       1},
      {"auth_required without content",
       {record("auth_required", nullptr)},
       {"status:auth-required"},
       std::string("Authorization is required. Visit ") + DEFAULT_AUTH_URL,
       1},
      {"completed",
       {record("working", "Thinking"), record("completed", "Sunny"), record("working", "late")},
       {"status:working", "artifact", "status:completed"},
       "Task completed successfully.",
       2},
      {"failed", {record("failed", "quota exceeded"), record("working", "late")}, {"status:failed"}, "quota exceeded", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto executor = scripted_executor(c.script);
    const auto events = after_start(run_execute(*executor));
    ASSERT_EQ(kinds(events), c.updates);
    EXPECT_EQ(status_text(events.back()), c.last_text);
    EXPECT_TRUE(status_of(events.back()).final);
    EXPECT_EQ(executor->records_pulled, c.pulled);
    EXPECT_FALSE(executor->has_task_entries("task-1"));

    ASSERT_EQ(executor->given.size(), 1u);
    EXPECT_EQ(*executor->given[0].configurable, (json::object{{"thread_id", "task-1"}, {"context_id", "ctx-1"}}));
    EXPECT_FALSE(executor->given[0].metadata);
  }
}

TEST(GoogleADKExecutorRecords, TheAnswerAndTheCompletionCarryTheRequestMetadata) {
  auto executor = scripted_executor({record("working", "Thinking"), record("completed", "Sunny")});
  const auto events = after_start(run_execute(*executor));
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"status:working", "artifact", "status:completed"}));
  EXPECT_EQ(status_text(events[0]), "Thinking");
  EXPECT_FALSE(status_of(events[0]).final);
  const auto& answer = artifact_of(events[1]);
  EXPECT_EQ(answer.artifact.name, "final_response");
  EXPECT_EQ(std::get<a2a::TextPart>(answer.artifact.parts.at(0)).text, "Sunny");
  ASSERT_TRUE(status_of(events[2]).metadata);
  EXPECT_EQ(status_of(events[2]).metadata->at("user"), "ann");
}

}  // namespace
}  // namespace tarn_agents::testing
