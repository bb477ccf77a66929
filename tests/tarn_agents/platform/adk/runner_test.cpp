// The runner's loop against a scripted model: tool calls and their answers,
// concurrency, the bound on model calls, transfers, credential requests and
// long-running calls, and the failures a run reports.

#include "adk_fixture.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace tarn_agents::testing;
using scripted_invoker::ScriptedModel;
namespace fs = scripted_invoker;
namespace common = tarn_agents::common;
namespace ti = tarn_agents::tarn_inference;

aio::awaitable<json::value> weather(json::object args, std::shared_ptr<adk::ToolContext>) {
  co_return json::value("Sunny in " + std::string(args.at("city").as_string()));
}

adk::LlmAgentPtr agent_with(adk::Tools tools, std::vector<adk::LlmAgentPtr> subs = {}, std::string name = "root") {
  adk::LlmAgentOptions options;
  options.name = std::move(name);
  options.instruction = "Answer about the weather.";
  options.model = "gemini-2.0-flash";
  options.tools = std::move(tools);
  options.sub_agents = std::move(subs);
  options.generate_content_config.temperature = 0.2;
  return adk::LlmAgent::make(std::move(options));
}

struct RunnerTest : ::testing::Test {
  std::shared_ptr<adk::InMemorySessionService> sessions = std::make_shared<adk::InMemorySessionService>();
};

TEST_F(RunnerTest, ToolCallRunsAndItsResultGoesBackToTheModel) {
  ScriptedModel model({fs::call("get_weather", json::object{{"city", "Paris"}}), fs::say("It is sunny in Paris.")});
  adk::Runner runner(agent_with({tool("get_weather", weather)}), "app", sessions);
  auto events = run(runner, sessions, "Weather in Paris?");

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].function_calls().at(0).name, "get_weather");
  EXPECT_FALSE(events[0].is_final_response());
  auto responses = events[1].function_responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].id, "call_get_weather");
  EXPECT_EQ(json::value(responses[0].response), (json::value{{"result", "Sunny in Paris"}}));
  EXPECT_FALSE(events[1].is_final_response());
  EXPECT_TRUE(events[2].is_final_response());
  EXPECT_EQ(text_of(events[2]), "It is sunny in Paris.");
  for (const auto& event : events) EXPECT_EQ(event.author, "root");

  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].model, "gemini-2.0-flash");
  EXPECT_EQ(requests[0].hyperparameters.at("temperature").as_double(), 0.2);
  ASSERT_EQ(requests[0].tools.size(), 1u);
  EXPECT_EQ(requests[0].tools[0].name, "get_weather");
  EXPECT_EQ(fs::text_of(requests[0].messages.at(0)), "Answer about the weather.");
  EXPECT_EQ(fs::text_of(requests[0].messages.back()), "Weather in Paris?");
  // The second call carries the call and its result, matched by id.
  const auto& last = requests[1].messages.back();
  ASSERT_EQ(last.contents.size(), 1u);
  const auto& result = std::get<ti::ToolResult>(last.contents[0]);
  EXPECT_EQ(result.id, "call_get_weather");
  EXPECT_EQ(result.output.as_string(), R"({"result":"Sunny in Paris"})");

  // Every event is recorded in the session after the user's message.
  auto session = sessions->get_session("app", "u1", "s1");
  ASSERT_EQ(session->events.size(), 4u);
  EXPECT_EQ(session->events[0].author, "user");
}

// Each tool waits until the other has started: run one after the other,
// the first would give up waiting.
TEST_F(RunnerTest, SeveralCallsOfOneAnswerRunAtOnce) {
  auto started = std::make_shared<std::atomic<int>>(0);
  adk::Function::Body meet = [started](json::object args, std::shared_ptr<adk::ToolContext>) -> aio::awaitable<json::value> {
    ++*started;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 5000 && *started < 2; ++i) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return json::value(*started >= 2 ? "met " + std::string(args.at("who").as_string()) : "alone");
  };
  ScriptedModel model({fs::calls({ti::ToolCall{"a", "meet", json::object{{"who", "A"}}},
                                  ti::ToolCall{"b", "meet", json::object{{"who", "B"}}}}),
                       fs::say("done")});
  adk::Runner runner(agent_with({tool("meet", meet)}), "app", sessions);
  auto events = run(runner, sessions, "go");
  ASSERT_EQ(events.size(), 3u);
  auto responses = events[1].function_responses();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].id, "a");  // call order, whatever order they ended in
  EXPECT_EQ(responses[0].response.at("result"), "met A");
  EXPECT_EQ(responses[1].response.at("result"), "met B");
}

TEST_F(RunnerTest, ARunStopsAtItsBoundOnModelCalls) {
  ScriptedModel model;
  model.set_default(fs::call("get_weather", json::object{{"city", "Oslo"}}));
  adk::Runner runner(agent_with({tool("get_weather", weather)}), "app", sessions, adk::RunConfig{3});
  try {
    run(runner, sessions, "loop");
    FAIL() << "no error";
  } catch (const common::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Max number of llm calls limit of 3 exceeded");
  }
  EXPECT_EQ(model.calls(), 3u);
}

TEST_F(RunnerTest, TransferHandsTheTurnToTheNamedSubAgent) {
  adk::LlmAgentOptions sub_options{"forecaster", "You forecast.", "gemini-2.5-flash", "Forecasts the weather", {}, {}, {}};
  auto sub = adk::LlmAgent::make(sub_options);
  ScriptedModel model({fs::call("transfer_to_agent", json::object{{"agent_name", "forecaster"}}), fs::say("Rain tomorrow.")});
  adk::Runner runner(agent_with({}, {sub}), "app", sessions);
  auto events = run(runner, sessions, "Tomorrow?");

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].actions.transfer_to_agent, "forecaster");
  EXPECT_EQ(events[2].author, "forecaster");
  EXPECT_EQ(text_of(events[2]), "Rain tomorrow.");
  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].tools.back().name, "transfer_to_agent");
  EXPECT_NE(fs::text_of(requests[0].messages[0]).find("- forecaster: Forecasts the weather"), std::string::npos);
  EXPECT_EQ(requests[1].model, "gemini-2.5-flash");
  // The sub-agent may hand back to its parent.
  EXPECT_NE(fs::text_of(requests[1].messages[0]).find("- root"), std::string::npos);
}

TEST_F(RunnerTest, CredentialRequestEndsTheRunWithAPendingCall) {
  adk::Function::Body needs_login = [](json::object, std::shared_ptr<adk::ToolContext> context) -> aio::awaitable<json::value> {
    context->request_credential(json::object{{"auth_scheme", "oauth2"}});
    co_return json::value("pending authorization");
  };
  ScriptedModel model({fs::call("read_mail", {}, "mail-1")});
  adk::Runner runner(agent_with({tool("read_mail", needs_login)}), "app", sessions);
  auto events = run(runner, sessions, "Read my mail");

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].function_responses().at(0).response.at("result"), "pending authorization");
  const auto& request = events[2];
  auto calls = request.function_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "adk_request_credential");
  EXPECT_EQ(calls[0].args.at("function_call_id"), "mail-1");
  EXPECT_EQ(calls[0].args.at("auth_config"), (json::value{{"auth_scheme", "oauth2"}}));
  ASSERT_TRUE(request.long_running_tool_ids);
  EXPECT_TRUE(request.long_running_tool_ids->count(calls[0].id));
  EXPECT_TRUE(request.is_final_response());
  EXPECT_EQ(model.calls(), 1u);

  // The next turn's model does not see the request meant for the user.
  model.add(fs::say("ok"));
  run(runner, sessions, "again");
  auto requests = model.requests();
  for (const auto& message : requests.back().messages)
    for (const auto& content : message.contents)
      if (auto* call = std::get_if<ti::ToolCall>(&content)) {
        EXPECT_NE(call->name, "adk_request_credential");
      }
}

TEST_F(RunnerTest, LongRunningCallWithoutAnswerEndsTheTurn) {
  adk::Function::Body later = [](json::object, std::shared_ptr<adk::ToolContext>) -> aio::awaitable<json::value> {
    co_return json::value(nullptr);
  };
  ScriptedModel model({fs::call("approve", {}, "ap-1")});
  adk::Runner runner(agent_with({tool("approve", later, true)}), "app", sessions);
  auto events = run(runner, sessions, "Approve it");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].long_running_tool_ids, std::set<std::string>{"ap-1"});
  EXPECT_TRUE(events[0].is_final_response());
  EXPECT_EQ(model.calls(), 1u);
}

TEST_F(RunnerTest, FailuresReachTheReader) {
  adk::Function::Body broken = [](json::object, std::shared_ptr<adk::ToolContext>) -> aio::awaitable<json::value> {
    throw common::RuntimeError("disk on fire");
    co_return json::value(nullptr);
  };
  struct Case {
    const char* label;
    std::vector<fs::Step> script;
    std::string message;
  };
  std::vector<Case> cases{
      {"unknown function", {fs::call("teleport", {})}, "Function 'teleport' is not found among the tools of agent 'root'."},
      {"failing tool", {fs::call("broken", {})}, "disk on fire"},
      {"failing model", {fs::fail("quota exceeded")}, "quota exceeded"},
      {"unknown transfer target", {fs::call("transfer_to_agent", json::object{{"agent_name", "nobody"}})},
       "Agent 'nobody' is not an agent that 'root' can transfer to."},
  };
  auto sub = agent_with({}, {}, "helper");
  for (auto& c : cases) {
    ScriptedModel model(c.script);
    adk::Runner runner(agent_with({tool("broken", broken)}, {sub}), "app", sessions);
    try {
      run(runner, sessions, "hi", c.label);
      ADD_FAILURE() << c.label << ": no error";
    } catch (const common::Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.label;
    }
    sub = agent_with({}, {}, "helper");  // a sub-agent belongs to one tree
  }
}

TEST_F(RunnerTest, MissingSessionFailsAtTheFirstPull) {
  ScriptedModel model({fs::say("never")});
  adk::Runner runner(agent_with({}), "app", sessions);
  EXPECT_THROW(aio::run_blocking([&] { return read_all(runner, "u1", "nope", user_text("hi")); }), common::ValueError);
  EXPECT_EQ(model.calls(), 0u);
}

TEST_F(RunnerTest, SessionsKeepTheirConversationPerUser) {
  ScriptedModel model({fs::say("first answer"), fs::say("second answer"), fs::say("other user's answer")});
  adk::Runner runner(agent_with({}), "app", sessions);
  run(runner, sessions, "first question");
  run(runner, sessions, "second question");
  run(runner, sessions, "someone else", "s1", "u2");

  auto requests = model.requests();
  // system, first question, first answer, second question
  ASSERT_EQ(requests[1].messages.size(), 4u);
  EXPECT_EQ(fs::text_of(requests[1].messages[2]), "first answer");
  // The same session id under another user is another conversation.
  ASSERT_EQ(requests[2].messages.size(), 2u);
  EXPECT_EQ(fs::text_of(requests[2].messages[1]), "someone else");
  EXPECT_EQ(sessions->session_count(), 2u);
}

}  // namespace
