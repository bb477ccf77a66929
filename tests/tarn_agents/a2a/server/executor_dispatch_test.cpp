// Stream event dispatch: which updates each record becomes, in which order,
// with which metadata.

#include "executor_test_support.hpp"

#include "tarn_agents/a2a/server/detail/event_metadata.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {
namespace {

std::vector<a2a::Event> run_script(ScriptedExecutor& executor, std::vector<A2AStreamRecord> script,
                                   std::optional<json::object> request_metadata = std::nullopt) {
  executor.script = std::move(script);
  auto queue = new_queue();
  auto context = text_request({"hi"}, "task-1", std::move(request_metadata));
  aio::run_blocking([&] { return executor.execute(context, queue); });
  return drain(queue);
}

TEST(ExecutorDispatch, TurnsAGraphAgentRunIntoTheTaskUpdates) {
  auto executor = std::make_shared<ScriptedExecutor>();
  A2AEvent call = event(A2AStreamEventType::TOOL_CALL, "Processing with tools: search", {{"step_id", "s1"}});
  call.tool_info = json::object{{"tool_calls", json::array{json::object{{"id", "c1"}, {"name", "search"}}}}};
  A2AEvent result = event(A2AStreamEventType::TOOL_RESULT, "sunny");
  result.tool_info = json::object{{"name", "search"}, {"output", "sunny"}};
  A2AEvent final_response = event(A2AStreamEventType::FINAL_RESPONSE, "Hello world");
  final_response.total_usage = json::object{{"total_tokens", 12}};
  auto events = run_script(*executor,
                           {event(A2AStreamEventType::STATUS_UPDATE, "Performing agent tasks", {{"kind", "status"}}),
                            call, result, event(A2AStreamEventType::CONTENT_CHUNK, "Hel"),
                            event(A2AStreamEventType::CONTENT_CHUNK, "lo "),
                            event(A2AStreamEventType::CONTENT_CHUNK, "world"), final_response,
                            event(A2AStreamEventType::STATUS_UPDATE, "never read")},
                           json::object{{"user", "ann"}});
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"status:submitted", "status:working", "status:working",
                                                     "status:working", "status:working", "artifact", "artifact",
                                                     "artifact", "artifact", "status:completed"}));
  // The status update carries its own metadata only; tool events the request's too.
  EXPECT_EQ(status_text(events[2]), "Performing agent tasks");
  EXPECT_EQ(*status_of(events[2]).metadata, (json::object{{"kind", "status"}, {"time", 0.0}}));
  EXPECT_EQ(status_text(events[3]), "Processing with tools: search");
  EXPECT_EQ(status_of(events[3]).metadata->at("user"), "ann");
  EXPECT_EQ(status_of(events[3]).metadata->at("step_id"), "s1");
  EXPECT_EQ(status_of(events[3]).metadata->at("tool_info"), *call.tool_info);
  EXPECT_EQ(status_text(events[4]), "Completed search");
  EXPECT_FALSE(status_of(events[4]).final);

  // The answer text: one artifact id, appended after the first piece, last
  // chunk only on the final response.
  const std::string id = artifact_of(events[5]).artifact.artifact_id;
  std::vector<std::pair<bool, bool>> flags;
  std::string text;
  for (int i = 5; i <= 8; ++i) {
    const auto& a = artifact_of(events[i]);
    EXPECT_EQ(a.artifact.artifact_id, id);
    EXPECT_EQ(a.artifact.name, "streaming_response");
    EXPECT_EQ(a.artifact.description, "Streaming response from the agent.");
    flags.emplace_back(*a.append, *a.last_chunk);
    text += std::get<a2a::TextPart>(a.artifact.parts[0]).text;
  }
  EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, false}, {true, true}}));
  EXPECT_EQ(text, "Hel" "lo " "world" "Hello world");
  const auto& completed = status_of(events[9]);
  EXPECT_TRUE(completed.final);
  EXPECT_EQ(status_text(events[9]), "Task completed successfully.");
  EXPECT_EQ(completed.metadata->at("total_usage"), (json::object{{"total_tokens", 12}}));
  EXPECT_EQ(completed.metadata->at("user"), "ann");
  EXPECT_FALSE(executor->has_task_entries("task-1"));
}

TEST(ExecutorDispatch, AFinalResponseAloneIsItsOwnArtifact) {
  auto executor = std::make_shared<ScriptedExecutor>();
  auto events = run_script(*executor, {event(A2AStreamEventType::FINAL_RESPONSE, "Done.")});
  ASSERT_EQ(kinds(events),
            (std::vector<std::string>{"status:submitted", "status:working", "artifact", "status:completed"}));
  const auto& a = artifact_of(events[2]);
  EXPECT_EQ(a.artifact.name, "final_response");
  EXPECT_EQ(a.append, false);
  EXPECT_EQ(a.last_chunk, true);

  auto empty = run_script(*executor, {event(A2AStreamEventType::FINAL_RESPONSE, "")});
  EXPECT_EQ(kinds(empty), (std::vector<std::string>{"status:submitted", "status:working", "status:completed"}));
}

TEST(ExecutorDispatch, AnErrorEventFailsTheTaskWithItsContent) {
  auto executor = std::make_shared<ScriptedExecutor>();
  auto events = run_script(*executor, {event(A2AStreamEventType::ERROR, "Tool exploded", {{"k", "v"}}),
                                       event(A2AStreamEventType::FINAL_RESPONSE, "never")},
                           json::object{{"user", "ann"}});
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"status:submitted", "status:working", "status:failed"}));
  EXPECT_TRUE(status_of(events[2]).final);
  EXPECT_EQ(status_text(events[2]), "Tool exploded");
  EXPECT_EQ(*status_of(events[2]).metadata, (json::object{{"time", 0.0}}));
}

TEST(ExecutorDispatch, RecordsWithoutAnEventTypeMemberOnlyLogAndGoOn) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedExecutor>();
  A2AEvent text_typed;
  text_typed.event_type = EventTypeField::text("final_response");
  text_typed.content = "not the end";
  auto events = run_script(*executor, {text_typed, json::object{{"status", "working"}, {"content", "busy"}},
                                       event(A2AStreamEventType::FINAL_RESPONSE, "end")});
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"status:submitted", "status:working", "artifact",
                                                     "status:completed"}));
  EXPECT_TRUE(logs.contains(logkit::WARNING, "Unknown event type: final_response"));
  EXPECT_TRUE(logs.contains(logkit::WARNING, "Unknown event type: None"));
}

TEST(ExecutorDispatch, AFailedAgentStatusRecordFailsTheTaskAfterItsArtifacts) {
  auto executor = std::make_shared<ScriptedExecutor>();
  json::object failure{{"status", "failed"},
                       {"content", "Error: model unreachable"},
                       {"artifacts", json::array{json::object{{"data", "aGk="}, {"name", "log.txt"}}}}};
  auto events = run_script(*executor, {event(A2AStreamEventType::STATUS_UPDATE, "Performing agent tasks"), failure,
                                       event(A2AStreamEventType::STATUS_UPDATE, "never read")});
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"status:submitted", "status:working", "status:working",
                                                     "artifact", "status:failed"}));
  EXPECT_EQ(artifact_of(events[3]).artifact.name, "log.txt");
  EXPECT_TRUE(status_of(events[4]).final);
  EXPECT_EQ(status_text(events[4]), "Error: model unreachable");
  EXPECT_FALSE(executor->has_task_entries("task-1"));
}

TEST(ExecutorDispatch, EventMetadataMergesCallerRecordAndFields) {
  struct Case {
    std::string name;
    std::optional<json::object> caller;
    A2AStreamRecord record;
    json::object expected;
  };
  A2AEvent with_fields = event(A2AStreamEventType::TOOL_RESULT, "x", {{"b", 3}, {"step_usage", "kept"}});
  with_fields.step_usage = json::object{};  // empty: not stored
  with_fields.tool_info = json::object{{"name", "t"}};
  with_fields.references = References{};     // empty: not stored
  const std::vector<Case> cases = {
      {"record wins", json::object{{"a", 1}, {"b", 2}}, event(A2AStreamEventType::TOOL_CALL, "x", {{"b", 3}}),
       json::object{{"a", 1}, {"b", 3}}},
      {"empty fields keep earlier keys", std::nullopt, with_fields,
       json::object{{"b", 3}, {"step_usage", "kept"}, {"tool_info", json::object{{"name", "t"}}}}},
      {"pairs in the map form", std::nullopt,
       json::object{{"metadata", json::array{json::array{"k", 1}}}, {"content", "x"}}, json::object{{"k", 1}}},
      {"references serialised", std::nullopt,
       json::object{{"references", json::array{json::object{{"a", 1}}}}, {"content", "x"}},
       json::object{{"references", json::array{"{'a': 1}"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepare_event_metadata(c.record, c.caller), c.expected);
  }
  EXPECT_THROW(prepare_event_metadata(json::object{{"metadata", "text"}}, std::nullopt), common::TypeError);
}

TEST(ExecutorDispatch, ToolResultTextNamesTheTool) {
  auto result = [](std::optional<json::object> tool_info) {
    A2AEvent e = event(A2AStreamEventType::TOOL_RESULT, "raw output");
    e.tool_info = std::move(tool_info);
    return A2AStreamRecord(e);
  };
  EXPECT_EQ(tool_result_status_message(result(json::object{{"name", "search"}})), "Completed search");
  EXPECT_EQ(tool_result_status_message(result(json::object{{"name", ""}})), "raw output");
  EXPECT_EQ(tool_result_status_message(result(std::nullopt)), "raw output");
}

TEST(ExecutorDispatch, TimeRunsFromTheTasksFirstRecord) {
  auto executor = std::make_shared<ScriptedExecutor>();
  executor->script = {event(A2AStreamEventType::STATUS_UPDATE, "a"), event(A2AStreamEventType::TOOL_CALL, "b")};
  executor->clock_at_record = {10.0, 12.5};
  auto queue = new_queue();
  const auto request = text_request({"q"}, "t", json::object{{"time", 99}});
  aio::run_blocking([&] { return executor->execute(request, queue); });
  auto events = after_start(drain(queue));
  EXPECT_EQ(status_of(events[0]).metadata->at("time"), 0.0);
  EXPECT_EQ(status_of(events[1]).metadata->at("time"), 2.5);
}

}  // namespace
}  // namespace tarn_agents::testing
