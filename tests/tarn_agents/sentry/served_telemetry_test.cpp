// A ReAct agent served over A2A with telemetry set up against the local
// Sentry server and OTLP collector: a `message/send` is one trace, its
// server span parent of the agent operation's span; an error in the served
// agent arrives as a Sentry event carrying the release.

#include "tarn_agents/sentry/sentry.hpp"

#include "fakes/openai/scoped_env.hpp"
#include "fakes/otlp/fake_otlp_collector.hpp"
#include "fakes/scripted_invoker/scripted_invoker.hpp"
#include "fakes/sentry/fake_sentry_server.hpp"
#include "tarn_agents/a2a/server/served_agent_support.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace net = tarn_agents::net;
namespace ordo_core = tarn_agents::ordo_core;
namespace fs = scripted_invoker;

namespace tarn_agents {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

std::string send_body(const std::string& text) {
  json::object message{{"kind", "message"},
                       {"messageId", common::uuid4()},
                       {"role", "user"},
                       {"parts", json::array{json::object{{"kind", "text"}, {"text", text}}}}};
  return json::serialize(json::object{
      {"jsonrpc", "2.0"}, {"id", 1}, {"method", "message/send"}, {"params", json::object{{"message", message}}}});
}

const fake_otlp::ReceivedSpan* span_named(const std::vector<fake_otlp::ReceivedSpan>& spans, std::string_view name,
                                          std::string_view trace_id = {}) {
  for (const auto& span : spans)
    if (span.name == name && (trace_id.empty() || span.trace_id == trace_id)) return &span;
  return nullptr;
}

TEST(ServedTelemetry, OneTracePerRequestAndAgentErrorsReachSentry) {
  fake_sentry::FakeSentryServer sentry;
  sentry.start();
  fake_otlp::FakeOtlpCollector collector;
  collector.start();
  fake_openai::ScopedEnv endpoint("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.traces_url());
  fs::ScriptedModel model({fs::say("It is sunny in Paris."), fs::fail("the model refused")});

  auto agent = std::make_shared<LangGraphAgent>("weather_agent", "Answer weather questions.",
                                                LangGraphReactAgentOptions{.model = "openai/gpt-4o-mini"});
  net::WebApplication app = to_a2a(agent, served_agent_testing::weather_card());
  TelemetrySettings settings;
  settings.SENTRY_DSN = sentry.dsn();
  settings.SENTRY_ENVIRONMENT = "test";
  settings.SENTRY_PROJECT = "weather";
  settings.VERSION_NUMBER = "1.2.3";
  settings.BUILD_NUMBER = "45";
  setup_telemetry(app, settings);

  net::Server server({.threads = 2});
  app.mount(server);
  server.start();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  net::BlockingClient client({.timeout = 30s});
  net::Headers headers;
  headers.set("Content-Type", "application/json");
  const std::string caller_trace = "0af7651916cd43dd8448eb211c80319c";
  headers.set("traceparent", "00-" + caller_trace + "-b7ad6b7169203331-01");
  auto answer = client.post(url, send_body("What is the weather in Paris?"), headers);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json().at("result").at("status").at("state"), json::value("completed")) << answer.body;
  auto failed = client.post(url, send_body("And in Rome?"), headers);
  EXPECT_EQ(failed.json().at("result").at("status").at("state"), json::value("failed")) << failed.body;
  server.stop();
  ASSERT_TRUE(ordo_core::flush_telemetry(10s));

  // The server span continues the caller's trace; the agent's stream runs under it.
  auto spans = collector.spans();
  const auto* request = span_named(spans, "POST /", caller_trace);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->parent_span_id, "b7ad6b7169203331");
  EXPECT_EQ(request->attributes.at("http.route"), json::value("/"));
  EXPECT_EQ(request->attributes.at("http.response.status_code"), json::value(200));
  const fake_otlp::ReceivedSpan* stream = nullptr;
  for (const auto& span : spans)
    if (span.name == "BaseLangGraphAgent.arun_a2a_stream" && span.parent_span_id == request->span_id) stream = &span;
  ASSERT_NE(stream, nullptr) << "no agent span under the first request's span";
  EXPECT_EQ(stream->trace_id, request->trace_id);
  EXPECT_EQ(stream->service_name, "tarn_agents");
  // Sentry: one transaction per request, and the model's failure as an error event with the release.
  EXPECT_GE(sentry.items_of_type("transaction").size(), 2u);
  bool reported = false;
  for (const auto& event : sentry.items_of_type("event")) {
    EXPECT_EQ(event.at("release"), json::value("weather@1.2.3+45"));
    EXPECT_EQ(event.at("environment"), json::value("test"));
    reported = reported || json::serialize(event).find("the model refused") != std::string::npos;
  }
  EXPECT_TRUE(reported) << "no Sentry event names the agent's error";
  ordo_core::shutdown_telemetry(2s);
}

}  // namespace
}  // namespace tarn_agents
