// Telemetry delivered to the local Sentry server and OTLP collector: error
// events and transactions, spans with their parents, requests of a web
// application traced; and what happens when a backend is slow or absent.

#include "fakes/otlp/fake_otlp_collector.hpp"
#include "fakes/sentry/fake_sentry_server.hpp"
#include "hanging_port.hpp"
#include "support/refusing_port.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/aio/wake_signal.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/ordo_core/error_reporting.hpp"
#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/operation.hpp"
#include "tarn_agents/platform/ordo_core/sentry_client.hpp"
#include "tarn_agents/platform/ordo_core/detail/server_instrumentation.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ordo_core = tarn_agents::ordo_core;
namespace net = tarn_agents::net;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;
namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

bool find_span(const std::vector<fake_otlp::ReceivedSpan>& spans, const std::string& name,
               fake_otlp::ReceivedSpan& out) {
  for (const auto& span : spans) {
    if (span.name == name) {
      out = span;
      return true;
    }
  }
  return false;
}

ordo_core::SpanData server_span(std::string name) {
  ordo_core::SpanData root;
  root.name = std::move(name);
  root.kind = ordo_core::SpanKind::server;
  root.context = {ordo_core::new_trace_id(), ordo_core::new_span_id()};
  root.local_root_span_id = root.context.span_id;
  root.start_ns = ordo_core::unix_nanos_now();
  root.end_ns = root.start_ns + 1000;
  return root;
}

void capture_request(ordo_core::SentryClient& client, std::string name) {
  client.capture_transaction(std::make_shared<const ordo_core::SpanData>(server_span(std::move(name))), {});
}

ordo_core::SentryClientOptions options_for(const fake_sentry::FakeSentryServer& sentry) {
  return {.dsn = ordo_core::SentryDsn::parse(sentry.dsn()), .environment = "staging", .release = "shop@1.2.3+45"};
}

TEST(SentryClient, SendsEventsAndTransactionsAsEnvelopesToTheProject) {
  fake_sentry::FakeSentryServer sentry("the0key", "7");
  sentry.start();
  ordo_core::SentryClient client(options_for(sentry));

  auto id = client.capture_exception("ValueError", "bad input", nullptr, "tarn_agents.agent");
  ASSERT_TRUE(id);
  ordo_core::SpanData root = server_span("POST /");
  ordo_core::SpanData child = root;
  child.name = "BaseLangGraphAgent.arun_a2a_stream";
  child.kind = ordo_core::SpanKind::internal;
  child.context.span_id = ordo_core::new_span_id();
  child.parent_span_id = root.context.span_id;
  client.capture_transaction(std::make_shared<const ordo_core::SpanData>(root),
                             {std::make_shared<const ordo_core::SpanData>(child)});
  ASSERT_TRUE(client.flush(5s));

  auto events = sentry.items_of_type("event");
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0].as_object();
  EXPECT_EQ(event.at("event_id"), json::value(*id));
  EXPECT_EQ(event.at("environment"), json::value("staging"));
  EXPECT_EQ(event.at("release"), json::value("shop@1.2.3+45"));
  EXPECT_EQ(event.at("logger"), json::value("tarn_agents.agent"));
  EXPECT_EQ(event.at("exception").at("values").at(0).at("type"), json::value("ValueError"));
  EXPECT_EQ(event.at("exception").at("values").at(0).at("value"), json::value("bad input"));

  auto transactions = sentry.items_of_type("transaction");
  ASSERT_EQ(transactions.size(), 1u);
  EXPECT_EQ(transactions[0].at("transaction"), json::value("POST /"));
  EXPECT_EQ(transactions[0].at("contexts").at("trace").at("trace_id"), json::value(root.context.trace_id));
  EXPECT_EQ(transactions[0].at("contexts").at("trace").at("op"), json::value("http.server"));
  EXPECT_EQ(transactions[0].at("spans").at(0).at("parent_span_id"), json::value(root.context.span_id));

  for (const auto& envelope : sentry.envelopes()) {
    EXPECT_EQ(envelope.sentry_key, "the0key");  // from X-Sentry-Auth
    EXPECT_EQ(envelope.client, ordo_core::SENTRY_CLIENT_NAME);
  }
  EXPECT_EQ(client.sent(), 2u);
  EXPECT_EQ(client.dropped(), 0u);
}

TEST(SentryClient, ASlowOrAbsentServerOnlyCostsDroppedReports) {
  {
    fake_sentry::FakeSentryServer slow;
    slow.set_delay(1500ms);
    slow.start();
    auto options = options_for(slow);
    options.max_queue = 3;
    ordo_core::SentryClient client(options);
    int accepted = 0;
    for (int i = 0; i < 20; ++i) {
      std::string message = "m";
      message += std::to_string(i);
      accepted += client.capture_message(message, "error").has_value();
    }
    EXPECT_LE(accepted, 4);  // the queue, and the one on its way
    EXPECT_EQ(client.dropped(), static_cast<std::uint64_t>(20 - accepted));
    EXPECT_FALSE(client.flush(50ms));  // a bounded wait, not a hang
  }
  // Nobody listens: every report fails on the worker, none reaches the caller.
  int port = 0;
  {
    fake_sentry::FakeSentryServer gone;
    port = gone.start();
  }
  ordo_core::SentryClient client({.dsn = ordo_core::SentryDsn::parse("http://k@127.0.0.1:" + std::to_string(port) + "/1")});
  EXPECT_TRUE(client.capture_exception("RuntimeError", "lost"));
  EXPECT_TRUE(client.flush(5s));
  EXPECT_EQ(client.sent(), 0u);
}

// The threads of this process.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Holds a client, and lets go of it in the handling of the warning its
// worker logs about a report it could not send: on the worker's own
// thread, once the test let go of its own reference.
class LettingGoHandler : public logkit::Handler {
 public:
  std::shared_ptr<ordo_core::SentryClient> client;
  std::promise<void> test_let_go;
  std::promise<void> handler_let_go;

 protected:
  void emit(logkit::LogRecord& record) override {
    if (record.name != ordo_core::INTERNAL_LOGGER_NAME || !client) return;
    test_let_go.get_future().wait_for(60s);
    client.reset();  // the last owner
    handler_let_go.set_value();
  }
};

TEST(SentryClient, LetGoOfLastOnItsOwnWorkersThreadItEndsThereWithoutWaitingForItself) {
  tarn_agents::testing::RefusingPort nobody;
  auto handler = std::make_shared<LettingGoHandler>();
  logkit::root_logger().add_handler(handler);
  const std::size_t threads = thread_count();
  auto client = std::make_shared<ordo_core::SentryClient>(
      ordo_core::SentryClientOptions{.dsn = ordo_core::SentryDsn::parse("http://k@" + nobody.endpoint() + "/1")});
  handler->client = client;
  ASSERT_TRUE(client->capture_message("refused", "error"));
  client.reset();
  handler->test_let_go.set_value();
  // Had the client's worker waited for itself, this would be two seconds and
  // more, then a join of the thread by itself (std::terminate).
  EXPECT_EQ(handler->handler_let_go.get_future().wait_for(60s), std::future_status::ready);
  // Its thread ends by itself, with what it still used (the worker owns it).
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (thread_count() > threads && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_LE(thread_count(), threads);
  logkit::root_logger().remove_handler(handler);
}

TEST(SentryClient, HoldsBackWhatTheServersRateLimitsCover) {
  fake_sentry::FakeSentryServer sentry;
  sentry.start();
  ordo_core::SentryClient client(options_for(sentry));

  // Transactions limited for a minute: events still go.
  sentry.set_rate_limit({{"X-Sentry-Rate-Limits", "60:transaction:organization:quota_exceeded"}});
  capture_request(client, "GET /first");
  ASSERT_TRUE(client.flush(5s));
  sentry.clear_rate_limit();
  for (int i = 0; i < 5; ++i) {
    capture_request(client, "GET /held");
    client.capture_message("still reported " + std::to_string(i), "error");
  }
  ASSERT_TRUE(client.flush(5s));
  EXPECT_EQ(sentry.requests(), 6u);  // the limited answer, then the five events only
  EXPECT_EQ(sentry.items_of_type("event").size(), 5u);
  EXPECT_TRUE(sentry.items_of_type("transaction").empty());
  EXPECT_EQ(client.rate_limited(), 5u);

  // A bare 429 holds back every category.
  sentry.set_rate_limit({});
  client.capture_message("refused", "error");
  ASSERT_TRUE(client.flush(5s));
  sentry.clear_rate_limit();
  client.capture_message("held back", "error");
  capture_request(client, "GET /held");
  ASSERT_TRUE(client.flush(5s));
  EXPECT_EQ(sentry.requests(), 7u);
  EXPECT_EQ(sentry.items_of_type("event").size(), 5u);
  EXPECT_EQ(client.rate_limited(), 7u);
  EXPECT_EQ(client.sent(), 5u);
}

using tarn_agents::testing::HangingPort;

TEST(TelemetryShutdown, GivesUpWhatAHangingBackendHoldsWithinItsLimit) {
  HangingPort sentry, collector;
  ordo_core::OpenTelemetryConfig otel{.use_langchain = true};
  otel.endpoint = "http://" + collector.url() + "/v1/traces";
  ordo_core::init_telemetry({.sentry_config = {.dsn = "http://key@" + sentry.url() + "/1",
                                               .traces_sampler = [](const json::object&) { return 1.0; },
                                               .open_telemetry_config = otel}});
  // Each report would wait out the two-second time-out of its own request.
  for (int i = 0; i < 10; ++i) {
    logkit::get_logger("tarn_agents.agent.test").error("lost " + std::to_string(i));
    ordo_core::current_tracer()->start_span("lost", ordo_core::SpanKind::internal, std::nullopt)->end();
  }
  std::this_thread::sleep_for(300ms);  // the first reports are on their way
  const auto started = std::chrono::steady_clock::now();
  ordo_core::shutdown_telemetry(500ms);
  // Half a second was asked; twenty seconds and more before the whole shutdown had one limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(ordo_core::current_tracer(), nullptr);
}

// Telemetry set up against both fakes; `app` is handed over (with OpenTelemetry only).
void start_telemetry(const fake_sentry::FakeSentryServer& sentry, const fake_otlp::FakeOtlpCollector& collector,
                     net::WebApplication* app, bool with_open_telemetry) {
  ordo_core::SentryConfig config{.dsn = sentry.dsn(),
                                 .traces_sampler = [](const json::object&) { return 1.0; },
                                 .environment = "test",
                                 .release = "None@0.0.0+0",
                                 .send_default_pii = true};
  if (with_open_telemetry) {
    ordo_core::OpenTelemetryConfig otel{.use_langchain = true};
    if (app) otel.fastapi_config = ordo_core::FastAPIConfig(*app);
    otel.endpoint = collector.traces_url();
    config.open_telemetry_config = otel;
  }
  ordo_core::init_telemetry({.sentry_config = config});
}

// A running telemetry set-up against both fakes, switched off at the end.
class RunningTelemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    sentry.start();
    collector.start();
  }
  void TearDown() override { ordo_core::shutdown_telemetry(5s); }

  void start(net::WebApplication* app = nullptr, bool with_open_telemetry = true) {
    start_telemetry(sentry, collector, app, with_open_telemetry);
  }

  fake_sentry::FakeSentryServer sentry;
  fake_otlp::FakeOtlpCollector collector;
};

TEST_F(RunningTelemetry, ErrorLogRecordsBecomeEventsButTelemetrysOwnDoNot) {
  start();
  logkit::get_logger("tarn_agents.agent.test").error("Agent 'x': Graph execution failed: boom");
  logkit::get_logger("tarn_agents.agent.test").warning("only a warning");
  ordo_core::internal_log_warning("Failed to send a report to Sentry: refused");
  try {
    throw common::ValueError("the bad value");
  } catch (...) {
    logkit::get_logger("tarn_agents.agent.test").exception("caught it");
  }
  ASSERT_TRUE(ordo_core::flush_telemetry(5s));
  auto events = sentry.items_of_type("event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("message").at("formatted"), json::value("Agent 'x': Graph execution failed: boom"));
  EXPECT_EQ(events[0].at("level"), json::value("error"));
  EXPECT_EQ(events[1].at("exception").at("values").at(0).at("type"), json::value("ValueError"));
  EXPECT_EQ(events[1].at("exception").at("values").at(0).at("value"), json::value("the bad value"));
  EXPECT_EQ(events[1].at("release"), json::value("None@0.0.0+0"));
}

TEST_F(RunningTelemetry, InitRefusesAConfigurationThatCannotWork) {
  for (const char* dsn : {"", "https://host-without-key/1"}) {
    ordo_core::SentryConfig config{.dsn = dsn};
    EXPECT_THROW(ordo_core::init_telemetry({.sentry_config = config}), common::ValueError) << dsn;
  }
}

aio::awaitable<net::ServerResponse> ok(net::Exchange&) { co_return net::ServerResponse::json(json::object{{"ok", true}}); }
aio::awaitable<net::ServerResponse> boom(net::Exchange&) {
  throw common::RuntimeError("This is a test error for Sentry!");
  co_return net::ServerResponse{};
}
aio::awaitable<net::ServerResponse> streamed(net::Exchange& exchange) {
  co_await exchange.start_sse();
  co_await exchange.send_data("one");
  co_return net::ServerResponse{};
}

TEST_F(RunningTelemetry, EachRequestRunsUnderAServerSpanThatContinuesTheCallersTrace) {
  net::WebApplication app{{{"GET", "/ok", ok}, {"GET", "/raise-error", boom}, {"POST", "/stream", streamed}}};
  start(&app);
  ordo_core::instrument_web_application(app);  // a second time adds nothing
  ASSERT_EQ(app.middleware.size(), 1u);
  net::Server server;
  app.mount(server);
  server.start();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  const std::string trace_id = "4bf92f3577b34da6a3ce929d0e0e4736";
  const std::string caller_span = "00f067aa0ba902b7";
  net::BlockingClient client;
  net::Headers headers;
  headers.set("traceparent", "00-" + trace_id + "-" + caller_span + "-01");
  EXPECT_EQ(client.get(base + "/ok", headers).status, 200);
  EXPECT_EQ(client.get(base + "/raise-error").status, 500);
  EXPECT_EQ(client.post(base + "/stream", "{}").status, 200);
  server.stop();
  ASSERT_TRUE(ordo_core::flush_telemetry(5s));

  auto spans = collector.spans();
  ASSERT_EQ(spans.size(), 3u);
  fake_otlp::ReceivedSpan get, error, stream;
  ASSERT_TRUE(find_span(spans, "GET /ok", get));
  ASSERT_TRUE(find_span(spans, "GET /raise-error", error));
  ASSERT_TRUE(find_span(spans, "POST /stream", stream));
  EXPECT_EQ(get.trace_id, trace_id);
  EXPECT_EQ(get.parent_span_id, caller_span);
  EXPECT_EQ(get.kind, 2);
  EXPECT_EQ(get.attributes.at("http.request.method"), json::value("GET"));
  EXPECT_EQ(get.attributes.at("http.route"), json::value("/ok"));
  EXPECT_EQ(get.attributes.at("http.response.status_code"), json::value(200));
  EXPECT_NE(error.trace_id, trace_id);  // no traceparent: a trace of its own
  EXPECT_EQ(error.attributes.at("http.response.status_code"), json::value(500));
  EXPECT_EQ(error.status_code, 2);
  EXPECT_EQ(stream.attributes.at("http.response.status_code"), json::value(200));

  auto events = sentry.items_of_type("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("exception").at("values").at(0).at("value"), json::value("This is a test error for Sentry!"));
  EXPECT_EQ(events[0].at("contexts").at("trace").at("trace_id"), json::value(error.trace_id));
  EXPECT_EQ(sentry.items_of_type("transaction").size(), 3u);
}

aio::awaitable<net::ServerResponse> foreign_failure(net::Exchange&) {
  throw std::out_of_range("not one of ours");
  co_return net::ServerResponse{};
}

TEST(ServedRequests, ReachSentryWhetherOrNotTheApplicationWasHandedOver) {
  struct Mode {
    const char* what;
    bool open_telemetry;
    bool hand_over;
  };
  const Mode modes[] = {{"Sentry only", false, false},
                        {"with OpenTelemetry, the application not handed over", true, false},
                        {"with OpenTelemetry, the application handed over", true, true}};
  for (const auto& mode : modes) {
    fake_sentry::FakeSentryServer sentry;
    sentry.start();
    fake_otlp::FakeOtlpCollector collector;
    collector.start();
    net::WebApplication app{{{"GET", "/ok", ok}, {"GET", "/raise-error", boom}}};
    start_telemetry(sentry, collector, mode.hand_over ? &app : nullptr, mode.open_telemetry);
    net::Server server;
    app.mount(server);
    server.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    net::BlockingClient client;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.get(base + "/raise-error").status, 500) << mode.what;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client.get(base + "/ok").status, 200) << mode.what;
    server.stop();
    ASSERT_TRUE(ordo_core::flush_telemetry(5s)) << mode.what;

    auto events = sentry.items_of_type("event");
    ASSERT_EQ(events.size(), 3u) << mode.what;
    for (const auto& event : events)
      EXPECT_EQ(event.at("exception").at("values").at(0).at("value"), json::value("This is a test error for Sentry!"));
    auto transactions = sentry.items_of_type("transaction");
    ASSERT_EQ(transactions.size(), 5u) << mode.what;
    EXPECT_EQ(std::count_if(transactions.begin(), transactions.end(),
                            [](const json::value& t) { return t.at("transaction") == json::value("GET /raise-error"); }),
              3)
        << mode.what;
    ordo_core::shutdown_telemetry(2s);
  }
}

const json::array& frames_of(const json::value& event) {
  return event.at("exception").at("values").at(0).at("stacktrace").at("frames").as_array();
}

bool names(const json::value& frame, std::string_view part) {
  const auto* function = frame.as_object().if_contains("function");
  return function && function->as_string().find(part) != json::string::npos;
}

void raise_a_value_error() { throw common::ValueError("the bad value"); }

// Whether this build has line tables (the test build has; a Release build
// has none): only then can a frame name its file and line.
bool built_with_line_tables() {
  // A return address into the function: the frame named is the function's.
  auto* inside = static_cast<char*>(reinterpret_cast<void*>(&raise_a_value_error)) + 1;
  const auto frames = ordo_core::sentry_frames(std::make_shared<const std::vector<void*>>(1, inside));
  return !frames.empty() && frames.at(0).as_object().contains("filename");
}

TEST_F(RunningTelemetry, ErrorEventsCarryTheFramesWhereTheErrorWasCaught) {
  net::WebApplication app{{{"GET", "/raise-error", boom}, {"GET", "/foreign", foreign_failure}}};
  start();
  net::Server server;
  app.mount(server);
  server.start();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  net::BlockingClient client;
  EXPECT_EQ(client.get(base + "/raise-error").status, 500);
  EXPECT_EQ(client.get(base + "/foreign").status, 500);
  server.stop();
  try {
    raise_a_value_error();
  } catch (...) {
    logkit::get_logger("tarn_agents.agent.test").exception("caught it");
  }
  ASSERT_TRUE(ordo_core::flush_telemetry(5s));

  auto events = sentry.items_of_type("event");
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_FALSE(event.as_object().contains("extra")) << json::serialize(event);  // no traceback text
    const auto& frames = frames_of(event);
    ASSERT_FALSE(frames.empty()) << json::serialize(event);
    for (const auto& frame : frames) {
      EXPECT_TRUE(frame.at("instruction_addr").as_string().starts_with("0x"));
      EXPECT_FALSE(names(frame, "report_exception") || names(frame, "logkit::")) << json::serialize(frame);
    }
    // The innermost frame, last, is where the error was caught, with its
    // file and line when the build has line tables.
    const auto& catcher = frames.back().as_object();
    const bool served = event.at("logger") == json::value("tarn_agents.server");
    EXPECT_TRUE(names(catcher, served ? "traced_request" : "ErrorEventsCarryTheFramesWhereTheErrorWasCaught"))
        << json::serialize(event);
    if (!built_with_line_tables()) {
      EXPECT_FALSE(catcher.contains("filename") || catcher.contains("lineno")) << json::serialize(catcher);
      continue;
    }
    ASSERT_TRUE(catcher.contains("filename") && catcher.contains("lineno")) << json::serialize(catcher);
    EXPECT_TRUE(catcher.at("filename").as_string().ends_with(served ? "server_instrumentation.cpp"
                                                                     : "telemetry_delivery_test.cpp"))
        << json::serialize(catcher);
    EXPECT_GT(catcher.at("lineno").to_number<std::int64_t>(), 0);
  }
}

inline ordo_core::Operation OUTER{"Demo.outer"};
inline ordo_core::Operation INNER{"Demo.inner"};
inline ordo_core::Operation ASYNC{"Demo.arun"};
inline ordo_core::Operation UNMARKED{"Demo.unmarked"};

void inner() { ordo_core::TracedCall span(INNER); }

aio::awaitable<void> arun(std::shared_ptr<aio::Context> own) {
  ordo_core::TracedCoroutine span(ASYNC, own);
  span.make_current(own);
  // Work the operation starts in its own context runs under its span.
  EXPECT_EQ(ordo_core::current_span(own.get()), span.span());
  co_return;
}

void outer() {
  ordo_core::TracedCall span(OUTER);
  inner();
  { ordo_core::TracedCall unmarked(UNMARKED); }
  aio::run_blocking([] { return arun(std::make_shared<aio::Context>()); });
  throw common::RuntimeError("outer failed");
}

TEST_F(RunningTelemetry, MarkedOperationsOpenSpansUnderTheCallersSpan) {
  start(nullptr, true);
  ordo_core::ORDOFunctionsInstrumentor instrumentor;
  EXPECT_THROW(instrumentor.instrument({&OUTER, nullptr}), common::TypeError);
  EXPECT_FALSE(OUTER.traced());  // nothing marked by a refused list
  instrumentor.instrument({&OUTER, &INNER, &ASYNC, &INNER});
  EXPECT_THROW(outer(), common::RuntimeError);
  instrumentor.uninstrument();
  EXPECT_FALSE(OUTER.traced());
  ASSERT_TRUE(ordo_core::flush_telemetry(5s));

  auto spans = collector.spans();
  ASSERT_EQ(spans.size(), 3u);
  fake_otlp::ReceivedSpan o, i, a;
  ASSERT_TRUE(find_span(spans, "Demo.outer", o));
  ASSERT_TRUE(find_span(spans, "Demo.inner", i));
  ASSERT_TRUE(find_span(spans, "Demo.arun", a));
  EXPECT_EQ(o.parent_span_id, "");
  EXPECT_EQ(o.status_code, 2);  // the exception left it
  EXPECT_EQ(i.parent_span_id, o.span_id);
  EXPECT_EQ(a.parent_span_id, o.span_id);  // run on this thread's loop, under the caller
  EXPECT_EQ(a.trace_id, o.trace_id);
  EXPECT_EQ(i.status_code, 0);
}

aio::awaitable<void> offloaded_and_moved() {
  co_await aio::offload(inner);  // on the blocking-work pool
  // Inside a library loop: on a worker thread of its own.
  aio::run_blocking_anywhere([] { return arun(std::make_shared<aio::Context>()); });
}

TEST_F(RunningTelemetry, AThreadsSpanFollowsTheWorkItHandsToOtherThreads) {
  start();
  ordo_core::ORDOFunctionsInstrumentor instrumentor;
  instrumentor.instrument({&OUTER, &INNER, &ASYNC});
  {
    ordo_core::TracedCall span(OUTER);
    aio::run_blocking([] { return offloaded_and_moved(); });
  }
  instrumentor.uninstrument();
  ASSERT_TRUE(ordo_core::flush_telemetry(5s));

  auto spans = collector.spans();
  ASSERT_EQ(spans.size(), 3u);
  fake_otlp::ReceivedSpan o, i, a;
  ASSERT_TRUE(find_span(spans, "Demo.outer", o));
  ASSERT_TRUE(find_span(spans, "Demo.inner", i));
  ASSERT_TRUE(find_span(spans, "Demo.arun", a));
  EXPECT_EQ(i.parent_span_id, o.span_id);
  EXPECT_EQ(a.parent_span_id, o.span_id);
  EXPECT_EQ(a.trace_id, o.trace_id);
}

std::atomic<bool> span_leaked{false};

void look_for_a_leaked_span() {
  if (ordo_core::current_span()) span_leaked = true;
}

// The loop a handler runs on, without what the request's executor adds:
// work posted there belongs to no request.
boost::asio::io_context::executor_type plain_loop(const aio::executor& executor) {
  return static_cast<boost::asio::io_context&>(boost::asio::query(executor, boost::asio::execution::context))
      .get_executor();
}

// Builds what the request needs (a traced operation), then waits.
aio::awaitable<net::ServerResponse> builds_then_waits(net::Exchange&) {
  inner();
  const aio::executor executor = co_await aio::current_executor();
  // Runs on the loop once the handler waits, outside any request.
  boost::asio::post(plain_loop(executor), look_for_a_leaked_span);
  co_await aio::yield_now();
  co_return net::ServerResponse::json(json::object{{"ok", true}});
}

TEST_F(RunningTelemetry, AHandlersSynchronousStartRunsUnderTheRequestsSpan) {
  net::WebApplication app{{{"GET", "/build", builds_then_waits}}};
  start(&app);
  ordo_core::ORDOFunctionsInstrumentor instrumentor;
  instrumentor.instrument({&INNER});
  net::Server server;
  app.mount(server);
  server.start();
  net::BlockingClient client;
  EXPECT_EQ(client.get("http://127.0.0.1:" + std::to_string(server.port()) + "/build").status, 200);
  server.stop();
  instrumentor.uninstrument();
  ASSERT_TRUE(ordo_core::flush_telemetry(5s));

  fake_otlp::ReceivedSpan request, built;
  auto spans = collector.spans();
  ASSERT_TRUE(find_span(spans, "GET /build", request));
  ASSERT_TRUE(find_span(spans, "Demo.inner", built));
  EXPECT_EQ(built.parent_span_id, request.span_id);
  EXPECT_EQ(built.trace_id, request.trace_id);
  EXPECT_FALSE(span_leaked);
  auto transactions = sentry.items_of_type("transaction");
  ASSERT_EQ(transactions.size(), 1u);  // one request, one transaction
  EXPECT_EQ(transactions[0].at("spans").at(0).at("description"), json::value("Demo.inner"));
}

// Ways a handler waits before it goes on with synchronous work: each
// resumes it differently (from the loop's timers, from another thread, in
// place by work of the loop that belongs to no request).
aio::awaitable<void> wait_on_a_timer() { co_await aio::sleep(1ms); }
aio::awaitable<void> wait_on_another_thread() {
  co_await aio::offload([] { std::this_thread::sleep_for(1ms); });
}
aio::awaitable<void> wait_to_be_woken_in_place() {
  auto signal = std::make_shared<aio::WakeSignal>();
  const aio::executor executor = co_await aio::current_executor();
  boost::asio::post(plain_loop(executor), [signal] {
    look_for_a_leaked_span();
    signal->notify();
  });
  co_await signal->wait();
}

aio::awaitable<net::ServerResponse> waits_then_calls(aio::awaitable<void> (*wait)()) {
  co_await wait();
  co_await wait();
  inner();
  co_return net::ServerResponse::json(json::object{{"ok", true}});
}

TEST_F(RunningTelemetry, AHandlersSynchronousCallsAfterItWaitsRunUnderTheRequestsSpan) {
  struct Case {
    const char* route;
    aio::awaitable<void> (*wait)();
  };
  const Case cases[] = {{"/timer", wait_on_a_timer},
                        {"/thread", wait_on_another_thread},
                        {"/woken", wait_to_be_woken_in_place}};
  net::WebApplication app;
  for (const auto& c : cases)
    app.routes.push_back({"GET", c.route, [wait = c.wait](net::Exchange&) { return waits_then_calls(wait); }});
  start(&app);
  ordo_core::ORDOFunctionsInstrumentor instrumentor;
  instrumentor.instrument({&INNER});
  net::Server server;
  app.mount(server);
  server.start();
  net::BlockingClient client;
  for (const auto& c : cases)
    EXPECT_EQ(client.get("http://127.0.0.1:" + std::to_string(server.port()) + c.route).status, 200);
  server.stop();
  instrumentor.uninstrument();
  ASSERT_TRUE(ordo_core::flush_telemetry(5s));

  const auto spans = collector.spans();
  EXPECT_EQ(spans.size(), 2 * std::size(cases));  // a request's span and its call's, no trace of their own
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    fake_otlp::ReceivedSpan request;
    ASSERT_TRUE(find_span(spans, std::string("GET ") + c.route, request));
    const auto called = std::count_if(spans.begin(), spans.end(), [&](const fake_otlp::ReceivedSpan& span) {
      return span.name == "Demo.inner" && span.parent_span_id == request.span_id && span.trace_id == request.trace_id;
    });
    EXPECT_EQ(called, 1);
  }
  EXPECT_FALSE(span_leaked);
  EXPECT_EQ(sentry.items_of_type("transaction").size(), std::size(cases));  // one transaction per request
}

// Sends one event, then waits for what never comes; tells whether it ended
// cancelled because its client left.
aio::awaitable<net::ServerResponse> endless_stream(net::Exchange& exchange, std::shared_ptr<std::promise<bool>> ended) {
  bool cancelled = false;
  try {
    co_await exchange.start_sse();
    co_await exchange.send_data("hello");
    co_await aio::sleep(std::chrono::hours(1));
  } catch (...) {
    cancelled = aio::is_cancellation(std::current_exception());
  }
  ended->set_value(cancelled && exchange.client_gone());
  co_return net::ServerResponse{};
}

TEST_F(RunningTelemetry, AClientLeavingATracedStreamStillCancelsItsHandler) {
  auto ended = std::make_shared<std::promise<bool>>();
  net::WebApplication app{{{"GET", "/stream", [ended](net::Exchange& exchange) { return endless_stream(exchange, ended); }}}};
  start(&app);
  net::Server server;
  app.mount(server);
  const int port = server.start();
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    boost::asio::write(socket, boost::asio::buffer(std::string("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string received;
    char chunk[1024];
    while (received.find("hello") == std::string::npos) received.append(chunk, socket.read_some(boost::asio::buffer(chunk)));
  }  // the client leaves
  auto future = ended->get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  server.stop();
}

TEST(TracedOperations, OpenNoSpanWithoutATracer) {
  ordo_core::ORDOFunctionsInstrumentor instrumentor;
  instrumentor.instrument({&INNER});
  ordo_core::TracedCall span(INNER);
  EXPECT_EQ(span.span(), nullptr);
  instrumentor.uninstrument();
}

}  // namespace
