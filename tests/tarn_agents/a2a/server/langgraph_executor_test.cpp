// The graph agent executor with a scripted agent stream: what the agent is
// given, the metadata the dispatcher receives, when reading stops, and how a
// failing stream is answered.

#include "executor_test_support.hpp"

#include "tarn_agents/a2a/server/langgraph_executor.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {
namespace {

// The executor with the agent's stream replaced by a script; records what
// the agent was given.
class ScriptedGraphExecutor : public LangGraphA2AExecutor {
 public:
  using LangGraphA2AExecutor::LangGraphA2AExecutor;

  std::vector<A2AStreamRecord> script;
  std::optional<std::string> fail_at_record;  // the stream throws instead of yielding this content
  std::vector<std::string> queries;
  std::vector<RunArgs> given;
  int records_pulled = 0;

 protected:
  aio::AsyncGenerator<A2AStreamRecord> open_agent_stream(std::string query, RunArgs args) override {
    queries.push_back(query);
    given.push_back(args);
    return aio::AsyncGenerator<A2AStreamRecord>([this](aio::Yield<A2AStreamRecord> yield) -> aio::awaitable<void> {
      for (const auto& record : script) {
        ++records_pulled;
        if (const auto* e = std::get_if<A2AEvent>(&record); e && fail_at_record && e->content == *fail_at_record)
          throw common::RuntimeError("stream broke");
        co_await yield(record);
      }
    });
  }
};

std::shared_ptr<LangGraphReactAgent> graph_agent(std::string thread_id_key = "thread_id") {
  return std::make_shared<LangGraphReactAgent>("helper", "You help.",
                                               LangGraphReactAgentOptions{.thread_id_key = std::move(thread_id_key)});
}

std::vector<a2a::Event> run_execute(LangGraphA2AExecutor& executor, const a2a::RequestContext& context) {
  auto queue = new_queue();
  aio::run_blocking([&] { return executor.execute(context, queue); });
  return drain(queue);
}

TEST(LangGraphExecutor, RefusesAgentsThatAreNotGraphAgents) {
  struct PlainAgent : BaseAgent {
    PlainAgent() : BaseAgent("plain", "x") {}
    AgentRunResult run(std::string, RunArgs) override { return {}; }
    aio::awaitable<AgentRunResult> arun(std::string, RunArgs) override { co_return AgentRunResult{}; }
    aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string, RunArgs) override { return {}; }
    void register_a2a_agents(const std::vector<a2a::AgentCard>&) override {}
  };
  try {
    LangGraphA2AExecutor executor(std::make_shared<PlainAgent>());
    FAIL();
  } catch (const common::TypeError& e) {
    EXPECT_STREQ(e.what(), "Expected langgraph_agent_instance to be BaseLangGraphAgent, got PlainAgent");
  }
}

TEST(LangGraphExecutor, GivesTheAgentTheTaskAsThreadAndTheRequestMetadata) {
  for (std::string key : {"thread_id", "conversation"}) {
    SCOPED_TRACE(key);
    auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent(key));
    executor->script = {event(A2AStreamEventType::FINAL_RESPONSE, "done")};
    run_execute(*executor, text_request({"Hi", "there"}, "task-9", json::object{{"user", "ann"}}));
    ASSERT_EQ(executor->given.size(), 1u);
    EXPECT_EQ(executor->queries[0], "Hi\nthere");
    EXPECT_EQ(*executor->given[0].configurable, (json::object{{key, "task-9"}}));
    EXPECT_EQ(*executor->given[0].metadata, (json::object{{"user", "ann"}}));
  }
  auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent());
  executor->script = {event(A2AStreamEventType::FINAL_RESPONSE, "done")};
  run_execute(*executor, text_request({"Hi"}));
  EXPECT_FALSE(executor->given[0].metadata);  // no request metadata, no argument
}

TEST(LangGraphExecutor, MetadataGathersAlongTheStream) {
  auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent());
  executor->script = {event(A2AStreamEventType::TOOL_CALL, "one", {{"b", 1}}),
                      event(A2AStreamEventType::TOOL_CALL, "two"),
                      event(A2AStreamEventType::TOOL_CALL, "three", {{"a", "new"}}),
                      event(A2AStreamEventType::FINAL_RESPONSE, "done")};
  auto events = run_execute(*executor, text_request({"q"}, "t", json::object{{"a", "old"}}));
  // The tool-call updates carry the gathered metadata (and their own).
  std::vector<json::object> seen;
  for (const auto& e : events)
    if (const auto* s = std::get_if<a2a::TaskStatusUpdateEvent>(&e); s && s->status.state == a2a::TaskState::working &&
                                                                      s->metadata)
      seen.push_back(*s->metadata);
  ASSERT_EQ(seen.size(), 3u);
  for (auto& m : seen) m.erase("time");
  EXPECT_EQ(seen[0], (json::object{{"a", "old"}, {"b", 1}}));
  EXPECT_EQ(seen[1], (json::object{{"a", "old"}, {"b", 1}}));
  EXPECT_EQ(seen[2], (json::object{{"a", "new"}, {"b", 1}}));
}

TEST(LangGraphExecutor, StopsReadingAtTheFinalResponse) {
  auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent());
  executor->script = {event(A2AStreamEventType::FINAL_RESPONSE, "done"), event(A2AStreamEventType::TOOL_CALL, "x")};
  auto events = run_execute(*executor, text_request({"q"}));
  EXPECT_EQ(executor->records_pulled, 1);
  EXPECT_EQ(kinds(events).back(), "status:completed");
}

TEST(LangGraphExecutor, AFailingStreamIsAnsweredTwiceFailed) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent());
  executor->script = {event(A2AStreamEventType::STATUS_UPDATE, "a"), event(A2AStreamEventType::TOOL_CALL, "b"),
                      event(A2AStreamEventType::TOOL_CALL, "boom")};
  executor->fail_at_record = "boom";
  auto events = run_execute(*executor, text_request({"q"}, "t"));
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"status:submitted", "status:working", "status:working",
                                                     "status:working", "status:failed", "status:failed"}));
  EXPECT_EQ(status_text(events[4]), "Error during streaming: stream broke");
  EXPECT_EQ(status_text(events[5]), "Error during execution: stream broke");
  EXPECT_TRUE(status_of(events[4]).final);
  EXPECT_TRUE(logs.contains(logkit::ERROR, "Error during LangChain agent streaming for task t: stream broke"));
  EXPECT_FALSE(executor->has_task_entries("t"));
}

TEST(LangGraphExecutor, AGraphAgentsFailureRecordFailsTheTask) {
  auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent());
  executor->script = {event(A2AStreamEventType::STATUS_UPDATE, "Performing agent tasks"),
                      json::object{{"status", "failed"}, {"content", "Error: model unreachable"}}};
  auto events = run_execute(*executor, text_request({"q"}));
  ASSERT_EQ(kinds(events).back(), "status:failed");
  EXPECT_EQ(status_text(events.back()), "Error: model unreachable");
  EXPECT_TRUE(status_of(events.back()).final);
}

TEST(LangGraphExecutor, UnmergeableMetadataIsLoggedThenFailsInTheDispatcher) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent());
  executor->script = {json::object{{"event_type", "tool_call"}, {"content", "x"}, {"metadata", "not a map"}}};
  auto events = run_execute(*executor, text_request({"q"}));
  bool warned = false;
  for (const auto& m : logs.messages(logkit::WARNING))
    warned = warned || m.rfind("Invalid metadata payload from chunk: not a map, error: ", 0) == 0;
  EXPECT_TRUE(warned);
  EXPECT_EQ(kinds(events).back(), "status:failed");
}

TEST(LangGraphExecutor, EmptyTextMetadataMergesNothingAndWarnsNothing) {
  LogCapture logs(EXECUTORS_LOGGER);
  auto executor = std::make_shared<ScriptedGraphExecutor>(graph_agent());
  executor->script = {json::object{{"event_type", "tool_call"}, {"content", "x"}, {"metadata", ""}},
                      event(A2AStreamEventType::TOOL_CALL, "after"),
                      event(A2AStreamEventType::FINAL_RESPONSE, "done")};
  auto events = run_execute(*executor, text_request({"q"}, "t", json::object{{"a", "old"}}));
  for (const auto& m : logs.messages(logkit::WARNING))
    EXPECT_EQ(m.rfind("Invalid metadata payload", 0), std::string::npos) << m;
  EXPECT_EQ(kinds(events).back(), "status:completed");
  // The next record still sees the request metadata alone.
  bool seen = false;
  for (const auto& e : events) {
    const auto* s = std::get_if<a2a::TaskStatusUpdateEvent>(&e);
    if (!s || !s->status.message || text_of(*s->status.message) != "after") continue;
    json::object metadata = *s->metadata;
    metadata.erase("time");
    EXPECT_EQ(metadata, (json::object{{"a", "old"}}));
    seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tarn_agents::testing
