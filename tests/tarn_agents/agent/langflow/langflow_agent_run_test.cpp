// The Langflow agent's plain runs and text stream against the local
// Langflow server: session ids, the reply, failures, the health check.

#include "langflow_agent_support.hpp"

#include "support/log_capture.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace tarn_agents {
namespace {

using namespace tarn_agents::testing;
using testing::LogCapture;

class LangflowAgentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    agent_ = agent_on(server_.base_url());
  }
  json::value arun(std::string query, RunArgs args = {}) {
    auto result = aio::run_blocking([&] { return agent_->arun(query, args); });
    return result.get<json::value>("output");
  }
  std::string failure_of_arun(std::string query, RunArgs args = {}) {
    try {
      arun(std::move(query), std::move(args));
    } catch (const common::RuntimeError& e) {
      return e.what();
    }
    return "(no failure)";
  }
  std::vector<std::string> sent_session_ids() const {
    std::vector<std::string> ids;
    for (const auto& request : server_.requests_to("/api/v1/run/")) {
      const auto* id = request.json.as_object().if_contains("session_id");
      ids.push_back(id ? json::serialize(*id) : "(none)");
    }
    return ids;
  }
  fake_langflow::FakeLangflowServer server_;
  std::shared_ptr<LangflowAgent> agent_;
};

TEST_F(LangflowAgentRun, AThreadIdKeepsTheConversation) {
  EXPECT_EQ(arun("My name is Alice", with_thread("conversation-1")), "Nice to meet you, Alice!");
  EXPECT_EQ(arun("What's my name?", with_thread("conversation-1")), "Your name is Alice.");
  EXPECT_EQ(arun("What's my name?", with_thread("conversation-2")), "I don't know your name yet.");
  // Without one, every call is a new conversation under a new id.
  EXPECT_EQ(arun("What's my name?"), "I don't know your name yet.");
  EXPECT_EQ(arun("What's my name?", with_configurable(json::object{{"thread_id", ""}})), "I don't know your name yet.");
  const auto ids = sent_session_ids();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0], "\"conversation-1\"");
  EXPECT_EQ(ids[1], "\"conversation-1\"");
  EXPECT_EQ(ids[3].size(), 38u);  // a quoted UUID4
  EXPECT_NE(ids[3], ids[4]);
}

TEST_F(LangflowAgentRun, RunBlocksAndRefusesInsideALoop) {
  auto result = agent_->run("Hello");
  EXPECT_EQ(result.get<json::value>("output"), "Hello! How can I help you today?");
  std::string failure = aio::run_blocking([&]() -> aio::awaitable<std::string> {
    try {
      agent_->run("Hello");
    } catch (const common::RuntimeError& e) {
      co_return e.what();
    }
    co_return "(no failure)";
  });
  EXPECT_EQ(failure,
            "Agent 'helper': Error in sync 'run'. Original: Agent 'helper': sync 'run' cannot be called from within "
            "an async context");
  EXPECT_EQ(server_.requests_to("/api/v1/run/").size(), 1u);

  // A failed flow run keeps its chain of causes.
  server_.fail_next({.path_prefix = "/api/v1/run/", .status = 500});
  try {
    agent_->run("Hello");
    ADD_FAILURE();
  } catch (const common::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Agent 'helper': Error in sync 'run'. Original: Agent 'helper': Execution "
                                          "failed: Server error '500",
                                          0),
              0u)
        << e.what();
  }
}

TEST_F(LangflowAgentRun, FailuresBecomeOneRuntimeErrorNamingTheAgent) {
  struct Case {
    const char* name;
    std::function<RunArgs()> args;
    std::optional<fake_langflow::ScriptedFailure> answer;
    const char* failure;
  };
  const std::vector<Case> cases{
      {"configurable null", [] { return with_configurable(nullptr); }, std::nullopt,
       "Agent 'helper': Execution failed: configurable must be a mapping, got NoneType"},
      {"session_id given again",
       [] {
         RunArgs args;
         args.extra["session_id"] = "mine";
         return args;
       },
       std::nullopt,
       "Agent 'helper': Execution failed: LangflowApiClient.call_flow() got multiple values for keyword argument "
       "'session_id'"},
      {"input_value given again",
       [] {
         RunArgs args;
         args.extra["input_value"] = "again";
         return args;
       },
       std::nullopt,
       "Agent 'helper': Execution failed: LangflowApiClient.call_flow() got multiple values for keyword argument "
       "'input_value'"},
      {"no outputs", [] { return RunArgs{}; },
       fake_langflow::ScriptedFailure{.path_prefix = "/api/v1/run/", .status = 200, .body = R"({"session_id": "s"})"},
       "Agent 'helper': Execution failed: 'outputs'"},
      {"empty outputs", [] { return RunArgs{}; },
       fake_langflow::ScriptedFailure{.path_prefix = "/api/v1/run/", .status = 200, .body = R"({"outputs": []})"},
       "Agent 'helper': Execution failed: expected a non-empty list at outputs, got an empty list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) server_.fail_next(*c.answer);
    LogCapture log("tarn_agents.agent.langflow_agent");
    EXPECT_EQ(failure_of_arun("Hello", c.args()), c.failure);
    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().back().level, "ERROR");
  }
  EXPECT_EQ(server_.requests_to("/api/v1/run/").size(), 2u);  // only the two scripted replies
}

TEST_F(LangflowAgentRun, TextStreamYieldsEveryNonEmptyContent) {
  auto chunks = text_stream(*agent_, "Hi there", with_thread("t-1"));
  std::vector<std::string> texts;
  for (const auto& chunk : chunks) texts.push_back(std::get<std::string>(chunk));
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "Hi there");  // the echo of the input
  EXPECT_EQ(texts[1].rfind("{'event': 'token', 'data': {'chunk': 'Hello!'", 0), 0u) << texts[1];
  EXPECT_EQ(texts[texts.size() - 2], "Hello! How can I help you today?");
  EXPECT_EQ(texts.back(), "Stream completed");

  // Lines after the end event are still read; empty message texts and
  // unreadable values yield nothing.
  server_.stream_next({{R"({"event": "add_message", "data": {"text": ""}})", R"({"event": "end"})", "[1]",
                        R"({"event": "add_message", "data": {"text": "late"}})"}});
  chunks = text_stream(*agent_, "q");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(std::get<std::string>(chunks[0]), "Stream completed");
  EXPECT_EQ(std::get<std::string>(chunks[1]), "late");

  server_.fail_next({.path_prefix = "/api/v1/run/", .status = 503});
  chunks = text_stream(*agent_, "q");
  ASSERT_EQ(chunks.size(), 1u);
  const auto& record = std::get<json::object>(chunks[0]);
  EXPECT_EQ(record.size(), 1u);
  EXPECT_EQ(record.at("error").as_string().rfind("Streaming failed: Server error '503", 0), 0u);

  chunks = text_stream(*agent_, "q", with_configurable(json::array{}));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(std::get<json::object>(chunks[0]).at("error"),
            "Streaming failed: configurable must be a mapping, got list");
}

TEST_F(LangflowAgentRun, HealthCheckNeverRaises) {
  EXPECT_TRUE(aio::run_blocking([&] { return agent_->health_check(); }));
  server_.set_health_status(503);
  EXPECT_FALSE(aio::run_blocking([&] { return agent_->health_check(); }));
  auto unreachable = agent_on("http://127.0.0.1:1");
  EXPECT_FALSE(aio::run_blocking([&] { return unreachable->health_check(); }));
}

}  // namespace
}  // namespace tarn_agents
