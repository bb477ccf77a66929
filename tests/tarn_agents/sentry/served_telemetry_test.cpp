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
#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/ordo_core/operation.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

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

// The collected spans once one of each of `names` has arrived: a request's
// span and its run's span may end just after the answer was sent.
std::vector<fake_otlp::ReceivedSpan> spans_with(const fake_otlp::FakeOtlpCollector& collector,
                                                std::initializer_list<std::string_view> names) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (true) {
    EXPECT_TRUE(ordo_core::flush_telemetry(10s));
    auto spans = collector.spans();
    const bool all_arrived =
        std::all_of(names.begin(), names.end(), [&](std::string_view name) { return span_named(spans, name); });
    if (all_arrived || std::chrono::steady_clock::now() > deadline) return spans;
    std::this_thread::sleep_for(10ms);
  }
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
  net::WebApplication app = to_a2a(agent, tarn_agents::testing::weather_card());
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

// The telemetry demonstration's route: an agent built for the request and run
// in it, from the request's context.
aio::awaitable<net::ServerResponse> hello_world(net::Exchange& exchange) {
  auto agent = std::make_shared<LangGraphAgent>("hello_agent", "Answer briefly.",
                                                LangGraphReactAgentOptions{.model = "openai/gpt-4o-mini"});
  RunArgs args;
  args.context = exchange.context();
  std::string query = "Say hello";
  AgentRunResult result = co_await agent->arun(std::move(query), std::move(args));
  co_return net::ServerResponse::json(json::object{{"done", result.contains("output")}});
}

TEST(ServedTelemetry, AnAgentBuiltAndRunInARequestIsOneTraceWithItsModelCall) {
  for (const bool open_telemetry : {true, false}) {
    fake_sentry::FakeSentryServer sentry;
    sentry.start();
    fake_otlp::FakeOtlpCollector collector;
    collector.start();
    fake_openai::ScopedEnv endpoint("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.traces_url());
    fs::ScriptedModel model({fs::say("Hello!")});
    net::WebApplication app{{{"GET", "/langgraph-hello-world", hello_world}}};
    TelemetrySettings settings;
    settings.SENTRY_DSN = sentry.dsn();
    settings.USE_OPENTELEMETRY = open_telemetry;
    setup_telemetry(app, settings);
    net::Server server;
    app.mount(server);
    server.start();
    net::BlockingClient client({.timeout = 30s});
    auto answer = client.get("http://127.0.0.1:" + std::to_string(server.port()) + "/langgraph-hello-world");
    ASSERT_EQ(answer.status, 200) << answer.body;
    server.stop();
    ASSERT_TRUE(ordo_core::flush_telemetry(10s));

    // The agent's set-up, its run and its model call are all the request's transaction.
    auto transactions = sentry.items_of_type("transaction");
    ASSERT_EQ(transactions.size(), 1u) << json::serialize(json::value_from(transactions));
    EXPECT_EQ(transactions[0].at("transaction"), json::value("GET /langgraph-hello-world"));
    std::vector<std::string> described;
    for (const auto& span : transactions[0].at("spans").as_array())
      described.push_back(std::string(span.at("description").as_string()));
    EXPECT_NE(std::find(described.begin(), described.end(), "LangGraphReactAgent.define_graph"), described.end());
    EXPECT_NE(std::find(described.begin(), described.end(), "BaseLangGraphAgent.arun"), described.end());
    if (open_telemetry) {
      EXPECT_NE(std::find(described.begin(), described.end(), "chat gpt-4o-mini"), described.end());
      auto spans = collector.spans();
      const auto* request = span_named(spans, "GET /langgraph-hello-world");
      const auto* set_up = span_named(spans, "LangGraphReactAgent.define_graph");
      const auto* run = span_named(spans, "BaseLangGraphAgent.arun");
      const auto* chat = span_named(spans, "chat gpt-4o-mini");
      ASSERT_TRUE(request && set_up && run && chat);
      EXPECT_EQ(set_up->parent_span_id, request->span_id);
      EXPECT_EQ(run->parent_span_id, request->span_id);
      EXPECT_EQ(chat->parent_span_id, run->span_id);
      for (const auto* span : {set_up, run, chat}) EXPECT_EQ(span->trace_id, request->trace_id);
    }
    ordo_core::shutdown_telemetry(2s);
  }
}

// Telemetry set up against both fakes, and a server for the test's application.
class TracedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    sentry_.start();
    collector_.start();
    endpoint_.emplace("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector_.traces_url());
  }
  void TearDown() override {
    server_.stop();
    ordo_core::shutdown_telemetry(2s);
  }

  void serve(net::WebApplication app) {
    TelemetrySettings settings;
    settings.SENTRY_DSN = sentry_.dsn();
    setup_telemetry(app, settings);
    app.mount(server_);
    server_.start();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }

  fake_sentry::FakeSentryServer sentry_;
  fake_otlp::FakeOtlpCollector collector_;
  std::optional<fake_openai::ScopedEnv> endpoint_;
  net::Server server_{{.threads = 2}};
};

inline ordo_core::Operation FLOW_RUN{"FlowProbe.arun_a2a_stream"};

// A Langflow agent whose run opens a traced span under the context it is given.
class FlowProbe : public LangflowAgent {
 public:
  using LangflowAgent::LangflowAgent;
  aio::AsyncGenerator<A2AStreamRecord> arun_a2a_stream(std::string, RunArgs args) override {
    return aio::AsyncGenerator<A2AStreamRecord>(
        [this, args](aio::Yield<A2AStreamRecord> yield) -> aio::awaitable<void> {
          ordo_core::TracedCoroutine span(FLOW_RUN, args.context);
          A2AStreamRecord answer = _create_final_response_event("done", json::value("s"));
          co_await yield(std::move(answer));
        });
  }
};

TEST_F(TracedServer, ALangflowAgentsRunIsTracedUnderItsRequestsSpan) {
  auto agent = std::make_shared<FlowProbe>("flow_agent", "Answers through a flow.", "chat-flow",
                                           LangflowAgentOptions{.base_url = "http://127.0.0.1:9", .api_key = "k"});
  serve(to_a2a(agent, testing::weather_card()));
  ordo_core::ORDOFunctionsInstrumentor instrumentor;
  instrumentor.instrument({&FLOW_RUN});
  net::BlockingClient client({.timeout = 30s});
  net::Headers headers;
  headers.set("Content-Type", "application/json");
  auto answer = client.post(url(), send_body("Run the flow"), headers);
  instrumentor.uninstrument();
  ASSERT_EQ(answer.status, 200) << answer.body;

  auto spans = spans_with(collector_, {"POST /", "FlowProbe.arun_a2a_stream"});
  const auto* request = span_named(spans, "POST /");
  const auto* run = span_named(spans, "FlowProbe.arun_a2a_stream");
  ASSERT_NE(request, nullptr);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->parent_span_id, request->span_id);
  EXPECT_EQ(run->trace_id, request->trace_id);
}

TEST_F(TracedServer, StreamingToARemoteAgentIsOneSpanUnderTheCaller) {
  fs::ScriptedModel model({fs::say("It is sunny in Paris.")});
  auto agent = std::make_shared<LangGraphAgent>("weather_agent", "Answer weather questions.",
                                                LangGraphReactAgentOptions{.model = "openai/gpt-4o-mini"});
  serve(to_a2a(agent, testing::weather_card()));
  a2a::AgentCard remote = testing::weather_card();
  remote.url = url();

  std::vector<json::object> chunks;
  {
    ordo_core::ORDOFunctionsInstrumentor instrumentor;
    instrumentor.instrument({&FLOW_RUN});  // the caller's own operation
    ordo_core::TracedCall caller(FLOW_RUN);
    aio::run_blocking([&]() -> aio::awaitable<void> {
      auto stream = agent->astream_to_agent(remote, std::string("What is the weather in Paris?"));
      while (auto chunk = co_await stream.next()) chunks.push_back(std::move(*chunk));
    });
    instrumentor.uninstrument();
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back().at("content"), json::value("It is sunny in Paris.")) << json::serialize(chunks.back());
  ASSERT_TRUE(ordo_core::flush_telemetry(10s));

  auto spans = collector_.spans();
  const auto* caller = span_named(spans, "FlowProbe.arun_a2a_stream");
  const auto* stream = span_named(spans, "BaseAgent.astream_to_agent");
  ASSERT_NE(caller, nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->parent_span_id, caller->span_id);
  EXPECT_EQ(stream->trace_id, caller->trace_id);
  EXPECT_EQ(stream->status_code, 0);
}

TEST_F(TracedServer, TheModelAndToolCallsOfARunAreSpansUnderTheAgentsSpan) {
  fs::ScriptedModel model({fs::call("get_weather", {{"city", "Paris"}}, "call-1"), fs::say("Sunny in Paris.")});
  auto weather = chat::StructuredTool::from_function(
      "get_weather", "Current weather of a city",
      {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}, {"required", {"city"}}},
      [](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        co_return "Sunny in " + std::string(args.at("city").as_string());
      });
  auto agent = std::make_shared<LangGraphAgent>(
      "weather_agent", "Answer weather questions.",
      LangGraphReactAgentOptions{.model = "openai/gpt-4o-mini", .tools = ToolList{weather}});
  serve(to_a2a(agent, testing::weather_card()));
  net::BlockingClient client({.timeout = 30s});
  net::Headers headers;
  headers.set("Content-Type", "application/json");
  auto answer = client.post(url(), send_body("What is the weather in Paris?"), headers);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json().at("result").at("status").at("state"), json::value("completed")) << answer.body;

  auto spans = spans_with(collector_, {"BaseLangGraphAgent.arun_a2a_stream"});
  const auto* run = span_named(spans, "BaseLangGraphAgent.arun_a2a_stream");
  const auto* tool = span_named(spans, "execute_tool get_weather");
  ASSERT_NE(run, nullptr);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->parent_span_id, run->span_id);
  EXPECT_EQ(tool->attributes.at("gen_ai.tool.name"), json::value("get_weather"));
  int model_calls = 0;
  for (const auto& span : spans) {
    if (span.name != "chat gpt-4o-mini") continue;
    ++model_calls;
    EXPECT_EQ(span.parent_span_id, run->span_id);
    EXPECT_EQ(span.trace_id, run->trace_id);
    EXPECT_EQ(span.attributes.at("gen_ai.operation.name"), json::value("chat"));
  }
  EXPECT_EQ(model_calls, 2);  // the tool call, then the answer

  // In Sentry the calls are spans of the request's transaction.
  std::vector<std::string> ops;
  for (const auto& transaction : sentry_.items_of_type("transaction"))
    for (const auto& span : transaction.at("spans").as_array()) ops.push_back(std::string(span.at("op").as_string()));
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "gen_ai.chat"), 2);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "gen_ai.execute_tool"), 1);
}

}  // namespace
}  // namespace tarn_agents
