// A Google ADK agent served with to_a2a on the scripted model and called by
// the official JS SDK client: answers become the task's artifact and its
// completed state, credential requests end in auth-required, failures in
// failed.

#include "fakes/scripted_invoker/scripted_invoker.hpp"
#include "interop/node_peer.hpp"
#include "served_agent_support.hpp"
#include "tarn_agents/a2a/server/google_adk_executor.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>

namespace tarn_agents {
namespace {

namespace json = boost::json;
namespace fs = scripted_invoker;

adk::FunctionPtr adk_function(std::string name, adk::Function::Body body) {
  auto func = std::make_shared<adk::Function>();
  func->name = std::move(name);
  func->description = "Tool " + func->name;
  func->body = std::move(body);
  return func;
}

std::shared_ptr<GoogleADKAgent> served_agent() {
  auto forecast = adk_function("get_forecast", [](json::object, std::shared_ptr<adk::ToolContext>) -> aio::awaitable<json::value> {
    co_return json::value("Sunny on Monday");
  });
  auto mail = adk_function("read_mail", [](json::object, std::shared_ptr<adk::ToolContext> context) -> aio::awaitable<json::value> {
    context->request_credential(json::object{
        {"exchanged_auth_credential", json::object{{"oauth2", json::object{{"auth_uri", "https://login.example.org/a"}}}}}});
    co_return json::value("waiting for sign-in");
  });
  return std::make_shared<GoogleADKAgent>("weather_agent", "Answer weather questions.", "gemini-2.0-flash",
                                          GoogleADKAgentOptions{.tools = {forecast, mail}});
}

// Serves the agent on loopback and runs the JS client driver against it.
json::object ask_with_js_client(const std::shared_ptr<GoogleADKAgent>& agent, const std::string& text) {
  net::Server server({.threads = 2});
  to_a2a(agent, tarn_agents::testing::weather_card()).mount(server);
  const int port = server.start();
  const std::string command = "node " + interop::source_dir() + "/tests/interop/a2a_send_client.mjs http://127.0.0.1:" +
                              std::to_string(port) + " '" + text + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start node");
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return json::parse(out).as_object();
}

TEST(GoogleADKExecutorServed, TaskCompletesWithTheAnswerAsItsArtifact) {
  fs::ScriptedModel model({fs::call("get_forecast", {}), fs::say("Sunny on Monday."), fs::call("get_forecast", {}),
                           fs::say("Sunny on Monday.")});
  auto seen = ask_with_js_client(served_agent(), "Weather on Monday?");
  ASSERT_FALSE(seen.contains("exception")) << json::serialize(seen);
  const auto& send = seen.at("send").as_object();
  EXPECT_EQ(send.at("state"), "completed") << json::serialize(seen);
  EXPECT_EQ(send.at("artifacts"), (json::array{json::object{{"name", "final_response"}, {"text", "Sunny on Monday."}}}));

  json::array expected{
      json::object{{"state", "submitted"}, {"final", false}},
      json::object{{"state", "working"}, {"final", false}},
      json::object{{"state", "working"}, {"final", false}, {"text", "Processing with tools: get_forecast"}},
      json::object{{"artifact", "final_response"}, {"text", "Sunny on Monday."}},
      json::object{{"state", "completed"}, {"final", true}, {"text", "Task completed successfully."}},
  };
  // The opening updates carry texts of the base's own; only their states count here.
  auto stream = seen.at("stream").as_array();
  ASSERT_EQ(stream.size(), expected.size()) << json::serialize(seen);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (i < 2) {
      EXPECT_EQ(stream[i].at("state"), expected[i].at("state")) << i;
      continue;
    }
    EXPECT_EQ(stream[i], expected[i]) << i;
  }
}

TEST(GoogleADKExecutorServed, CredentialRequestEndsInAuthRequired) {
  fs::ScriptedModel model({fs::call("read_mail", {}), fs::call("read_mail", {})});
  auto seen = ask_with_js_client(served_agent(), "Read my mail");
  const auto& send = seen.at("send").as_object();
  EXPECT_EQ(send.at("state"), "auth-required") << json::serialize(seen);
  EXPECT_EQ(send.at("statusText"), "Authentication required to proceed. Visit https://login.example.org/a");
  const auto& last = seen.at("stream").as_array().back();
  EXPECT_EQ(last, (json::object{{"state", "auth-required"},
                                {"final", true},
                                {"text", "Authentication required to proceed. Visit https://login.example.org/a"}}));
}

TEST(GoogleADKExecutorServed, FailedRunEndsInFailed) {
  fs::ScriptedModel model({fs::fail("quota exceeded"), fs::fail("quota exceeded")});
  auto seen = ask_with_js_client(served_agent(), "Weather?");
  const auto& send = seen.at("send").as_object();
  EXPECT_EQ(send.at("state"), "failed") << json::serialize(seen);
  EXPECT_NE(send.at("statusText").as_string().find("Error in A2A streaming: quota exceeded"), std::string::npos)
      << json::serialize(seen);
}

TEST(GoogleADKExecutor, AcceptsOnlyGoogleADKAgentsAndTellsSignInTexts) {
  try {
    GoogleADKExecutor executor(nullptr);
    FAIL();
  } catch (const common::TypeError& e) {
    EXPECT_STREQ(e.what(), "Expected agent to be GoogleADKAgent, got NoneType");
  }
  struct Derived : GoogleADKAgent {
    Derived() : GoogleADKAgent("derived", "i", "gemini-2.0-flash") {}
  };
  EXPECT_NO_THROW(GoogleADKExecutor(std::make_shared<Derived>()));

  const std::string fallback = std::string(" Visit ") + DEFAULT_AUTH_URL;
  struct Case {
    json::value content;
    std::string text;
  };
  std::vector<Case> cases{
      {json::object{{"message", "Sign in."}, {"auth_url", "https://a.example"}}, "Sign in. Visit https://a.example"},
      {nullptr, "Authorization is required." + fallback},
      {"text", "Authorization is required." + fallback},
      {json::object{{"message", "Sign in."}}, "Sign in." + fallback},
      {json::object{{"auth_url", "https://a.example"}}, "Authorization is required. Visit https://a.example"},
      {json::object{{"auth_url", ""}}, "Authorization is required. Visit "},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_required_message(c.content), c.text);
}

}  // namespace
}  // namespace tarn_agents
