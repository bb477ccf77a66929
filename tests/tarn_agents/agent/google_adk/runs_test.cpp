// Runs of the Google ADK agent against the scripted model: answers, text
// streams and status records, sessions, sub-agents and credential requests,
// and the failures each form reports.

#include "adk_agent_fixture.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarn_agents::testing;
namespace common = tarn_agents::common;

RunArgs session(std::string id, std::string user = {}) {
  RunArgs args;
  args.session_id = std::move(id);
  if (!user.empty()) args.user_id = std::move(user);
  return args;
}

TEST(GoogleADKAgentRun, AnswersWithTheToolCallsItMade) {
  fs::ScriptedModel model({fs::call("get_forecast", json::object{{"day", "Monday"}}), fs::say("  Sunny on Monday.  ")});
  auto agent = weather_agent();
  auto result = agent->run("Monday?", session("s-1"));
  EXPECT_EQ(output_of(result, "output"), "Sunny on Monday.");
  EXPECT_EQ(output_of(result, "tool_calls"),
            (json::array{json::object{{"name", "get_forecast"}, {"args", json::object{{"day", "Monday"}}}}}));
  EXPECT_EQ(output_of(result, "session_id"), "s-1");
  // The tool's answer reached the model.
  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(std::get<fs::ti::ToolResult>(requests[1].messages.back().contents[0]).output.as_string().find("Sunny on Monday"),
            std::string::npos);
}

TEST(GoogleADKAgentRun, FailuresBecomeRecords) {
  auto agent = weather_agent();
  {
    fs::ScriptedModel model({fs::fail("quota exceeded")});
    auto result = agent->run("Monday?", session("s-2"));
    EXPECT_EQ(output_of(result, "output"), "Error in agent execution: quota exceeded");
    EXPECT_EQ(output_of(result, "error"), "quota exceeded");
    EXPECT_EQ(output_of(result, "session_id"), "s-2");
    EXPECT_FALSE(result.contains("tool_calls"));
  }
  {
    // The model calls a function the agent does not have.
    fs::ScriptedModel model({fs::call("teleport", {})});
    auto result = agent->run("Go");
    EXPECT_EQ(output_of(result, "output"),
              "Error in agent execution: Function 'teleport' is not found among the tools of agent 'weather'.");
    EXPECT_EQ(output_of(result, "session_id").as_string().size(), 36u);  // a new UUID
  }
  {
    fs::ScriptedModel model({fs::say("")});
    EXPECT_EQ(output_of(agent->run("Quiet?"), "output"), "No response generated");
  }
  {
    // A blocking run inside a running loop is refused, naming the agent.
    fs::ScriptedModel model({fs::say("never")});
    auto nested = [&]() -> aio::awaitable<void> {
      EXPECT_THROW(agent->run("x"), common::RuntimeError);
      co_return;
    };
    aio::run_blocking(nested);
  }
}

TEST(GoogleADKAgentRun, SessionsCarryTheConversationPerUser) {
  fs::ScriptedModel model({fs::say("Hello Ada."), fs::say("Your name is Ada."), fs::say("I do not know.")});
  auto agent = weather_agent();
  agent->run("I am Ada.", session("chat", "ada"));
  agent->run("Who am I?", session("chat", "ada"));
  agent->run("Who am I?", session("chat", "bob"));
  auto requests = model.requests();
  EXPECT_EQ(fs::text_of(requests[1].messages[2]), "Hello Ada.");
  EXPECT_EQ(requests[2].messages.size(), 2u);  // bob's session starts empty
}

TEST(GoogleADKAgentRun, SubAgentAnswersAfterATransfer) {
  fs::ScriptedModel model({fs::call("transfer_to_agent", json::object{{"agent_name", "poet"}}), fs::say("Rain, a haiku.")});
  GoogleADKAgentOptions options;
  options.agents = {std::make_shared<GoogleADKAgent>("poet", "You write haiku.", "gemini-2.5-flash")};
  auto agent = weather_agent(std::move(options));
  auto result = agent->run("A poem about rain");
  EXPECT_EQ(output_of(result, "output"), "Rain, a haiku.");
  EXPECT_EQ(model.requests()[1].model, "gemini-2.5-flash");
}

TEST(GoogleADKAgentStream, YieldsTextsThenAtMostOneErrorText) {
  {
    fs::ScriptedModel model(
        {fs::Step{"Let me look.", {fs::ti::ToolCall{"c1", "get_forecast", json::object{{"day", "Friday"}}}}, {}},
         fs::say("Sunny on Friday.")});
    EXPECT_EQ(stream_texts(weather_agent(), "Friday?"), (std::vector<std::string>{"Let me look.", "Sunny on Friday."}));
  }
  {
    fs::ScriptedModel failing({fs::call("get_forecast", json::object{{"day", "x"}}), fs::fail("backend down")});
    EXPECT_EQ(stream_texts(weather_agent(), "x"), (std::vector<std::string>{"Error in streaming: backend down"}));
  }
  {
    auto agent = weather_agent();
    agent->add_mcp_server(json::object{{"nowhere", json::object{{"command", "/nonexistent/server"}, {"transport", "stdio"}}}});
    auto texts = stream_texts(agent, "x");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Error in streaming setup: Failed to load tools from MCP servers: ", 0), 0u) << texts[0];
  }
}

TEST(GoogleADKAgentA2AStream, ReportsEachStepAsAStatusRecord) {
  fs::ScriptedModel model({fs::calls({fs::ti::ToolCall{"a", "get_forecast", json::object{{"day", "Monday"}}},
                                      fs::ti::ToolCall{"b", "get_forecast", json::object{{"day", "Tuesday"}}}}),
                           fs::say("Both sunny.")});
  RunArgs args;
  args.configurable = std::make_shared<json::value>(json::object{{"thread_id", "task-7"}, {"context_id", "ctx"}});
  args.session_id = "ignored";
  auto agent = weather_agent();
  auto records = status_records(agent, "Monday and Tuesday?", args);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (json::object{{"status", "working"}, {"content", "Processing with tools: get_forecast, get_forecast"}}));
  EXPECT_EQ(records[1], (json::object{{"status", "completed"}, {"content", "Both sunny."}}));
  EXPECT_TRUE(agent->session_service->get_session("tarn_agents_app", "default_user", "task-7"));
  EXPECT_FALSE(agent->session_service->get_session("tarn_agents_app", "default_user", "ignored"));
}

TEST(GoogleADKAgentA2AStream, CredentialRequestEndsWithAuthRequired) {
  struct Case {
    const char* label;
    json::object auth_config;
    std::string url;
  };
  std::vector<Case> cases{
      {"address given",
       json::object{{"exchanged_auth_credential", json::object{{"oauth2", json::object{{"auth_uri", "https://login.example.org/a"}}}}}},
       "https://login.example.org/a"},
      {"oauth2 not a map", json::object{{"exchanged_auth_credential", json::object{{"oauth2", "x"}}}},
       tarn_agents::DEFAULT_AUTH_URL},
      {"empty address",
       json::object{{"exchanged_auth_credential", json::object{{"oauth2", json::object{{"auth_uri", ""}}}}}},
       tarn_agents::DEFAULT_AUTH_URL},
  };
  for (auto& c : cases) {
    auto config = c.auth_config;
    auto login = function("read_mail", [config](json::object, std::shared_ptr<adk::ToolContext> context) -> aio::awaitable<json::value> {
      context->request_credential(config);
      co_return json::value("waiting for sign-in");
    });
    fs::ScriptedModel model({fs::call("read_mail", {})});
    GoogleADKAgentOptions options;
    options.tools = {login};
    auto records = status_records(weather_agent(std::move(options)), "mail?");
    ASSERT_EQ(records.size(), 2u) << c.label;
    EXPECT_EQ(records[0].at("content"), "Processing with tools: read_mail") << c.label;
    EXPECT_EQ(records[1], (json::object{{"status", "auth_required"},
                                        {"content", json::object{{"message", "Authentication required to proceed."},
                                                                 {"auth_url", c.url}}}}))
        << c.label;
  }
}

TEST(GoogleADKAgentA2AStream, FailuresBecomeFailedRecords) {
  {
    fs::ScriptedModel failing({fs::call("get_forecast", json::object{{"day", "x"}}), fs::fail("backend down")});
    auto records = status_records(weather_agent(), "x");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("status"), "working");
    EXPECT_EQ(records[1], (json::object{{"status", "failed"}, {"content", "Error in A2A streaming: backend down"}}));
  }
  {
    auto agent = weather_agent();
    agent->add_mcp_server(json::object{{"nowhere", json::object{{"command", "/nonexistent/server"}, {"transport", "stdio"}}}});
    auto records = status_records(agent, "x");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("status"), "failed");
    EXPECT_EQ(records[0].at("content").as_string().find("A2A stream setup error: Failed to load tools from MCP servers: "), 0u);
  }
  {
    RunArgs args;
    args.configurable = std::make_shared<json::value>("thread");
    EXPECT_THROW(status_records(weather_agent(), "x", args), common::TypeError);
  }
}

}  // namespace
