// The Langflow client's requests as the local Langflow server receives
// them, how it resolves its address, key and HTTP settings, its failures,
// redirects and the health check.

#include "langflow_client_support.hpp"

#include "fakes/openai/scoped_env.hpp"
#include "support/log_capture.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

using namespace tarn_agents::testing;
using testing::LogCapture;
using testing::LogLine;

constexpr const char* WIRE_CLIENT_LOGGER = "tarn_agents.clients.langflow.client";

class LangflowClientWire : public ::testing::Test {
 protected:
  void SetUp() override { server_.start(); }
  fake_langflow::FakeLangflowServer server_{std::string(API_KEY)};
};

TEST_F(LangflowClientWire, RunsAndTheHealthCheckSpeakLangflowsApi) {
  LangflowApiClient client(config_for(server_.base_url() + "/"));
  json::value reply = run_flow(client, "Hello there", json::value("session-1"));
  EXPECT_EQ(reply.at("outputs").at(0).at("outputs").at(0).at("results").at("message").at("text"),
            "Hello! How can I help you today?");
  // The echo, a token per word of "Hello! How can I help you today?", the answer, the end.
  EXPECT_EQ(collect(client, "Hello again", json::value("session-1")).size(), 10u);
  EXPECT_TRUE(healthy(client));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, "/api/v1/run/chat-flow");
    EXPECT_EQ(requests[i].headers.get("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].headers.get("x-api-key"), API_KEY);
    EXPECT_EQ(requests[i].headers.get("accept"), "application/json");
  }
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].query, "stream=true");
  EXPECT_EQ(requests[0].body,
            R"({"output_type":"chat","input_type":"chat","input_value":"Hello there","session_id":"session-1"})");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].path, "/health");
  EXPECT_EQ(requests[2].headers.get("x-api-key"), API_KEY);
  EXPECT_FALSE(requests[2].headers.contains("Content-Type"));
  EXPECT_NE(requests[2].headers.get("accept"), "application/json");
  EXPECT_EQ(requests[2].body, "");
  // The conversation went on under the one session id.
  EXPECT_EQ(server_.history(FLOW_ID, "session-1").size(), 4u);
}

TEST(LangflowClientPayload, SendsTheSessionIdOnlyWhenItIsTruthy) {
  LangflowApiClient client(config_for("http://127.0.0.1:1"));
  struct Case {
    json::value session_id;
    const char* payload;
  };
  const std::vector<Case> cases{
      {nullptr, R"({"output_type":"chat","input_type":"chat","input_value":"q"})"},
      {json::value(""), R"({"output_type":"chat","input_type":"chat","input_value":"q"})"},
      {json::value("s"), R"({"output_type":"chat","input_type":"chat","input_value":"q","session_id":"s"})"},
      {json::value(42), R"({"output_type":"chat","input_type":"chat","input_value":"q","session_id":42})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::serialize(langflow_run_payload("q", c.session_id)), c.payload);
  EXPECT_EQ(langflow_run_url(client.base_url, client.flow_id), "http://127.0.0.1:1/api/v1/run/chat-flow");
  EXPECT_EQ(langflow_run_url(client.base_url, client.flow_id, true), "http://127.0.0.1:1/api/v1/run/chat-flow?stream=true");
}

TEST(LangflowClientSettings, BaseAddressComesFromTheRecordElseFromTheEnvironmentAtStart) {
  // This test program starts with LANGFLOW_BASE_URL set (see CMakeLists.txt).
  EXPECT_EQ(DEFAULT_LANGFLOW_BASE_URL(), "http://127.0.0.1:9/from-environment//");
  fake_openai::ScopedEnv later("LANGFLOW_BASE_URL", "http://changed.example:1");
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {"http://langflow.local:7860///", "http://langflow.local:7860"},
      {"", "http://127.0.0.1:9/from-environment"},
      {std::nullopt, "http://127.0.0.1:9/from-environment"},
  };
  for (const auto& [configured, expected] : cases) {
    auto config = config_for("");
    config->base_url = configured;
    EXPECT_EQ(LangflowApiClient(config).base_url, expected);
  }
}

TEST(LangflowClientSettings, KeyComesFromTheRecordElseFromTheEnvironmentElseConstructionFails) {
  auto config = config_for("http://127.0.0.1:1");
  {
    fake_openai::ScopedEnv key("LANGFLOW_API_KEY", "env-key");
    EXPECT_EQ(LangflowApiClient(config).api_key, API_KEY);
    config->api_key = "";
    EXPECT_EQ(LangflowApiClient(config).api_key, "env-key");
  }
  for (std::optional<std::string> env : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    fake_openai::ScopedEnv key("LANGFLOW_API_KEY", env);
    config->api_key = std::nullopt;
    LogCapture log(WIRE_CLIENT_LOGGER);
    try {
      LangflowApiClient client(config);
      ADD_FAILURE() << "constructed without a key";
    } catch (const common::ValueError& e) {
      EXPECT_STREQ(e.what(), "LANGFLOW_API_KEY not found. Please provide via config or environment variable.");
    }
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(LangflowClientSettings, HttpSettingsComeFromTheRecordsOptions) {
  auto config = config_for("http://127.0.0.1:1");
  LangflowApiClient defaults(config);
  EXPECT_EQ(defaults.client_options.timeout, std::chrono::milliseconds(360000));
  EXPECT_FALSE(defaults.client_options.trust_env);
  EXPECT_TRUE(defaults.client_options.follow_redirects);

  config->httpx_client_options = HttpxClientOptions::from_json(
      json::parse(R"({"timeout": 2.5, "trust_env": true, "follow_redirects": false, "http2": true})"));
  LangflowApiClient given(config);
  EXPECT_EQ(given.client_options.timeout, std::chrono::milliseconds(2500));
  EXPECT_TRUE(given.client_options.trust_env);
  EXPECT_FALSE(given.client_options.follow_redirects);
  EXPECT_TRUE(given.client_options.headers.empty());
}

TEST(LangflowClientSessions, OneSessionIdPerThreadUntilCleared) {
  LangflowApiClient client(config_for("http://127.0.0.1:1"));
  LogCapture log(WIRE_CLIENT_LOGGER);
  const std::string first = client.get_or_create_session("thread-1");
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(client.get_or_create_session("thread-1"), first);
  EXPECT_NE(client.get_or_create_session(std::nullopt), client.get_or_create_session(""));
  EXPECT_EQ(client.sessions().size(), 1u);
  client.clear_session("unknown");
  client.clear_session("thread-1");
  EXPECT_NE(client.get_or_create_session("thread-1"), first);
  client.clear_all_sessions();
  EXPECT_TRUE(client.sessions().empty());
  const auto lines = log.records();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], (LogLine{"DEBUG", "Created new session " + first + " for thread thread-1"}));
  EXPECT_EQ(lines[3], (LogLine{"DEBUG", "Cleared session for thread thread-1"}));
  EXPECT_EQ(lines[5], (LogLine{"DEBUG", "Cleared all sessions"}));
}

TEST_F(LangflowClientWire, RefusesWhatWouldSendARequestElsewhere) {
  for (const char* flow_id : {"a/b", "a?stream=false", "a#b", "", "a b", "a\nb"}) {
    SCOPED_TRACE(flow_id);
    LangflowApiClient client(config_for(server_.base_url(), flow_id));
    EXPECT_THROW(run_flow(client, "q"), common::ValueError);
    EXPECT_THROW(collect(client, "q"), common::ValueError);
  }
  LangflowApiClient client(config_for(server_.base_url()));
  for (const char* keyword : {"input_value", "session_id"}) {
    json::object kwargs{{keyword, "again"}};
    try {
      aio::run_blocking([&] { return client.call_flow("q", nullptr, kwargs); });
      ADD_FAILURE() << keyword << " was accepted twice";
    } catch (const common::TypeError& e) {
      EXPECT_EQ(std::string(e.what()),
                "LangflowApiClient.call_flow() got multiple values for keyword argument '" + std::string(keyword) + "'");
    }
    EXPECT_THROW(client.stream_flow("q", nullptr, kwargs), common::TypeError);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LangflowClientWire, RunFailuresReachTheCaller) {
  LangflowApiClient client(config_for(server_.base_url()));
  LogCapture log(WIRE_CLIENT_LOGGER);

  server_.fail_next({.path_prefix = "/api/v1/run/", .status = 500});
  try {
    run_flow(client, "q");
    ADD_FAILURE() << "a 500 was returned";
  } catch (const net::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(log.records().back(), (LogLine{"ERROR", "HTTP error during flow execution: " + std::string(e.what())}));
  }

  server_.fail_next({.path_prefix = "/api/v1/run/", .status = 200, .body = "<html>busy</html>"});
  try {
    run_flow(client, "q");
    ADD_FAILURE() << "a body that is not JSON was returned";
  } catch (const common::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to parse flow response: ", 0), 0u) << e.what();
    EXPECT_EQ(log.records().back().message.rfind("Error parsing flow response: ", 0), 0u);
  }

  // Any JSON reply is handed back as it is.
  server_.fail_next({.path_prefix = "/api/v1/run/", .status = 200, .body = "[1, \"two\"]"});
  EXPECT_EQ(run_flow(client, "q"), json::parse(R"([1, "two"])"));

  LangflowApiClient unreachable(config_for("http://127.0.0.1:1"));
  EXPECT_THROW(run_flow(unreachable, "q"), common::ConnectionError);
}

TEST_F(LangflowClientWire, RedirectsKeepTheKeyOnlyOnTheSameOrigin) {
  // A server that moves its flows: one to itself, one to the Langflow server.
  net::Server mover({.threads = 1});
  std::optional<std::string> key_after_same_origin_hop;
  const std::string elsewhere = server_.base_url() + "/api/v1/run/chat-flow";
  mover.route("POST", "/api/v1/run/moved-here", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    net::ServerResponse response{307, {{"Location", "/api/v1/run/landing"}}, ""};
    co_return response;
  });
  mover.route("POST", "/api/v1/run/landing", [&](net::Exchange& exchange) -> aio::awaitable<net::ServerResponse> {
    key_after_same_origin_hop = exchange.request().headers.get("x-api-key");
    co_return net::ServerResponse::json(json::parse(R"({"outputs": []})"));
  });
  mover.route("POST", "/api/v1/run/moved-away", [elsewhere](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
    net::ServerResponse response{307, {{"Location", elsewhere}}, ""};
    co_return response;
  });
  const std::string mover_url = "http://127.0.0.1:" + std::to_string(mover.start());

  LangflowApiClient same(config_for(mover_url, "moved-here"));
  EXPECT_EQ(run_flow(same, "q"), json::parse(R"({"outputs": []})"));
  EXPECT_EQ(key_after_same_origin_hop, API_KEY);

  // Another port: the Langflow server sees the request without the key and refuses it.
  LangflowApiClient away(config_for(mover_url, "moved-away"));
  EXPECT_THROW(run_flow(away, "q"), net::HttpStatusError);
  const auto received = server_.requests_to("/api/v1/run/");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].headers.contains("x-api-key"));
  EXPECT_EQ(received[0].json.at("input_value"), "q");
  mover.stop();
}

TEST_F(LangflowClientWire, HealthIsTrueOnlyFor200) {
  LangflowApiClient client(config_for(server_.base_url()));
  LangflowApiClient unreachable(config_for("http://127.0.0.1:1"));
  LogCapture log(WIRE_CLIENT_LOGGER);
  for (auto [status, expected] : std::vector<std::pair<int, bool>>{{200, true}, {204, false}, {503, false}}) {
    server_.set_health_status(status);
    EXPECT_EQ(healthy(client), expected) << status;
  }
  EXPECT_TRUE(log.records().empty());
  EXPECT_FALSE(healthy(unreachable));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, "WARNING");
  EXPECT_EQ(log.records()[0].message.rfind("Health check failed: ", 0), 0u);
}

}  // namespace
}  // namespace tarn_agents
