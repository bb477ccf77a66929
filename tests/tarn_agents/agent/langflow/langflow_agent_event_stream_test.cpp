// The Langflow agent's shared event stream against the local Langflow
// server: the records, their metadata and step ids, where it stops reading,
// and how failures end it.

#include "langflow_agent_support.hpp"

#include "support/log_capture.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tarn_agents {
namespace {

using namespace tarn_agents::testing;
using testing::LogCapture;

const std::regex STEP_ID("langflow_[0-9a-f]{8}");

class LangflowEventStream : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    agent_ = agent_on(server_.base_url());
  }
  fake_langflow::FakeLangflowServer server_;
  std::shared_ptr<LangflowAgent> agent_;
};

std::string type_of(const A2AEvent& event) {
  auto type = event.event_type.resolve();
  return type ? std::string(value_of(*type)) : "(none)";
}

TEST_F(LangflowEventStream, StatusThenProgressThenTheLastMessageAsTheFinalResponse) {
  auto events = event_stream(*agent_, "Hi there", with_thread("thread-7"));
  ASSERT_GE(events.size(), 3u);
  const A2AEvent& initial = events.front();
  EXPECT_EQ(type_of(initial), "status_update");
  EXPECT_EQ(initial.content, "Performing agent tasks");
  EXPECT_FALSE(initial.is_final);
  EXPECT_EQ(json::value(initial.metadata), json::parse(R"({"agent_name": "helper", "step_id": "status_update_001",
                                                        "previous_step_ids": [], "session_id": "thread-7"})"));
  // One progress update per token event, the whole event in its display form.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(type_of(events[i]), "status_update");
    EXPECT_EQ(events[i].content.rfind("{'event': 'token'", 0), 0u) << events[i].content;
  }
  const A2AEvent& final_response = events.back();
  EXPECT_EQ(type_of(final_response), "final_response");
  EXPECT_EQ(final_response.content, "Hello! How can I help you today?");
  EXPECT_TRUE(final_response.is_final);

  std::set<std::string> step_ids;
  for (const auto& event : events) {
    EXPECT_EQ(event.metadata.at("session_id"), "thread-7");
    EXPECT_EQ(event.metadata.at("previous_step_ids"), json::array{});
    EXPECT_EQ(event.metadata.at("agent_name"), "helper");
    EXPECT_FALSE(event.tool_info || event.artifacts || event.references || event.step_usage || event.total_usage ||
                 event.thinking_and_activity_info);
    step_ids.insert(std::string(event.metadata.at("step_id").as_string()));
  }
  EXPECT_EQ(step_ids.size(), events.size());
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_TRUE(std::regex_match(std::string(events[i].metadata.at("step_id").as_string()), STEP_ID));
}

TEST_F(LangflowEventStream, TheFinalTextIsTheLastNonEmptyMessageUpToTheEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string final_text;
    std::size_t records;
  };
  const std::vector<Case> cases{
      {"end before any message", {R"({"event": "end"})"}, "", 2},
      {"a later empty message keeps the text",
       {R"({"event": "add_message", "data": {"text": "first"}})", R"({"event": "add_message", "data": {"text": "second"}})",
        R"({"event": "add_message", "data": {"text": ""}})", R"({"event": "end"})"},
       "second",
       2},
      {"nothing after the end is read",
       {R"({"event": "add_message", "data": {"text": "answer"}})", R"({"event": "end"})",
        R"({"event": "token", "data": {}})", R"({"event": "add_message", "data": {"text": "late"}})"},
       "answer",
       2},
      {"a stream without its end", {R"({"event": "add_message", "data": {"text": "unended"}})", "[1]"}, "unended", 2},
      {"other events become progress", {R"({"event": "progress"})", R"({"event": "end"})"}, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.stream_next({c.lines});
    auto events = event_stream(*agent_, "q");
    ASSERT_EQ(events.size(), c.records);
    EXPECT_EQ(type_of(events.back()), "final_response");
    EXPECT_EQ(events.back().content, c.final_text);
  }
}

TEST_F(LangflowEventStream, WithoutAThreadIdTheStreamKeepsOneGeneratedSessionId) {
  server_.stream_next({{R"({"event": "add_message", "data": {"text": "partial"}})"}, true});
  auto events = event_stream(*agent_, "q");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(type_of(events[1]), "error");
  EXPECT_TRUE(events[1].is_final);
  EXPECT_EQ(events[1].content.rfind("A2A streaming failed: ", 0), 0u);
  // The error event reports the session the stream used, not a new one.
  const json::value session_id = events[0].metadata.at("session_id");
  EXPECT_EQ(session_id.as_string().size(), 36u);
  EXPECT_EQ(events[1].metadata.at("session_id"), session_id);
  EXPECT_EQ(server_.requests_to("/api/v1/run/").at(0).json.at("session_id"), session_id);
}

TEST_F(LangflowEventStream, FailuresEndTheStreamWithOneErrorEvent) {
  server_.fail_next({.path_prefix = "/api/v1/run/", .status = 500});
  LogCapture log("tarn_agents.agent.langflow_agent");
  auto events = event_stream(*agent_, "q", with_thread("t-9"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(type_of(events[1]), "error");
  EXPECT_EQ(events[1].content.rfind("A2A streaming failed: Server error '500 Internal Server Error'", 0), 0u);
  EXPECT_EQ(events[1].metadata.at("session_id"), "t-9");
  EXPECT_EQ(log.records().back().message.rfind("Agent 'helper': Error during A2A streaming: Server error", 0), 0u);

  // A configurable that is no map: the error event alone, without a session.
  log.clear();
  events = event_stream(*agent_, "q", with_configurable(nullptr));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(type_of(events[0]), "error");
  EXPECT_EQ(events[0].content, "A2A streaming failed: configurable must be a mapping, got NoneType");
  EXPECT_FALSE(events[0].metadata.contains("session_id"));
  const auto lines = log.records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, "Agent 'helper': Error getting session_id: configurable must be a mapping, got NoneType");

  // An option named like the client's own argument fails the stream the same way.
  RunArgs args;
  args.session_id = "adk-style";
  events = event_stream(*agent_, "q", args);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].content.find("got multiple values for keyword argument 'session_id'"), std::string::npos);
}

TEST_F(LangflowEventStream, ClosingAfterTheFirstRecordSendsNothing) {
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto stream = agent_->arun_a2a_stream("q", with_thread("t-1"));
    auto first = co_await stream.next();
    EXPECT_TRUE(first.has_value());
    co_await stream.aclose();
  });
  EXPECT_TRUE(server_.requests().empty());

  // Closed while the flow streams: the request is released.
  server_.set_event_delay(std::chrono::milliseconds(300));
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto stream = agent_->arun_a2a_stream("Tell me a story", with_thread("t-2"));
    co_await stream.next();
    auto progress = co_await stream.next();
    EXPECT_TRUE(progress.has_value());
    co_await stream.aclose();
  });
  for (int i = 0; i < 50 && server_.abandoned_streams() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server_.abandoned_streams(), 1);
}

}  // namespace
}  // namespace tarn_agents
