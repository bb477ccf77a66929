// What telemetry writes and reads on the wire: DSNs, W3C trace context,
// Sentry envelopes and OTLP/JSON export requests (the last two read back by
// the fakes, which the official clients have checked).

#include "fakes/otlp/fake_otlp_collector.hpp"
#include "fakes/sentry/fake_sentry_server.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/ordo_core/detail/otlp_json.hpp"
#include "tarn_agents/platform/ordo_core/sentry_dsn.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_envelope.hpp"
#include "tarn_agents/platform/ordo_core/sentry_rate_limits.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_transaction.hpp"
#include "tarn_agents/platform/ordo_core/span.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <limits>
#include <memory>

namespace ordo_core = tarn_agents::ordo_core;
namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

TEST(SentryRateLimits, FollowTheServersAnswersPerCategory) {
  using Clock = ordo_core::SentryRateLimits::Clock;
  const Clock::time_point now{std::chrono::hours(100)};
  struct Case {
    const char* what;
    int status;
    tarn_agents::net::Headers headers;
    std::chrono::seconds error;  // how long events are held back (0: not at all)
    std::chrono::seconds transaction;
  };
  const Case cases[] = {
      {"a bare 429: every category for 60 s", 429, {}, 60s, 60s},
      {"Retry-After in seconds", 429, {{"Retry-After", "7"}}, 7s, 7s},
      {"a Retry-After that is neither seconds nor a date", 429, {{"Retry-After", "soon"}}, 60s, 60s},
      {"limits of one category", 429, {{"X-Sentry-Rate-Limits", "30:transaction:organization"}}, 0s, 30s},
      {"limits win over Retry-After", 429,
       {{"Retry-After", "5"}, {"X-Sentry-Rate-Limits", "30:transaction:organization:quota_exceeded"}}, 0s, 30s},
      {"several groups, several categories", 200,
       {{"X-Sentry-Rate-Limits", "10:error;default:key, 20:transaction:organization:quota_exceeded"}}, 10s, 20s},
      {"no categories: all of them", 200, {{"X-Sentry-Rate-Limits", "12::organization"}}, 12s, 12s},
      {"a time that is not a number: 60 s", 200, {{"X-Sentry-Rate-Limits", "x:error:key"}}, 60s, 0s},
      {"fractions of a second rounded up", 200, {{"X-Sentry-Rate-Limits", "2.5:error:key"}}, 3s, 0s},
      {"Retry-After without a 429", 200, {{"Retry-After", "5"}}, 0s, 0s},
      {"a server error", 500, {}, 0s, 0s},
  };
  for (const auto& c : cases) {
    ordo_core::SentryRateLimits limits;
    limits.update(c.status, c.headers, now);
    for (auto [category, held] : {std::pair{"error", c.error}, std::pair{"transaction", c.transaction}}) {
      if (held == 0s) {
        EXPECT_FALSE(limits.limited(category, now)) << c.what << ": " << category;
        continue;
      }
      EXPECT_TRUE(limits.limited(category, now + held - 1ms)) << c.what << ": " << category;
      EXPECT_FALSE(limits.limited(category, now + held)) << c.what << ": " << category;
    }
  }
  EXPECT_EQ(ordo_core::rate_limit_category("event"), "error");
  EXPECT_EQ(ordo_core::rate_limit_category("transaction"), "transaction");
}

TEST(SentryRateLimits, ReadARetryAfterDate) {
  using Clock = ordo_core::SentryRateLimits::Clock;
  const std::time_t in_a_minute = std::time(nullptr) + 60;
  std::tm parts{};
  gmtime_r(&in_a_minute, &parts);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  ordo_core::SentryRateLimits limits;
  const auto now = Clock::now();
  limits.update(429, {{"Retry-After", date}}, now);
  EXPECT_TRUE(limits.limited("error", now + 50s)) << date;
  EXPECT_FALSE(limits.limited("error", now + 70s)) << date;
}

TEST(SentryDsn, GivesTheEnvelopeEndpointAndAuthHeader) {
  struct Case {
    const char* dsn;
    const char* envelope_url;
    const char* auth;
  };
  for (auto c : {
           Case{"https://abc@o1.ingest.example.io/42", "https://o1.ingest.example.io/api/42/envelope/",
                "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc"},
           Case{"http://key:secret@127.0.0.1:9000/prefix/path/7", "http://127.0.0.1:9000/prefix/path/api/7/envelope/",
                "Sentry sentry_version=7, sentry_client=c/1, sentry_key=key, sentry_secret=secret"},
           Case{"http://key@localhost:8080/9/", "http://localhost:8080/api/9/envelope/",
                "Sentry sentry_version=7, sentry_client=c/1, sentry_key=key"},
       }) {
    auto dsn = ordo_core::SentryDsn::parse(c.dsn);
    EXPECT_EQ(dsn.envelope_url(), c.envelope_url) << c.dsn;
    EXPECT_EQ(dsn.auth_header("c/1"), c.auth) << c.dsn;
  }
}

TEST(SentryDsn, RefusesWhatCannotReachAProject) {
  struct Case {
    const char* dsn;
    const char* names;
  };
  for (auto c : {Case{"not a url", "not an absolute URL"}, Case{"ftp://k@host/1", "unsupported scheme 'ftp'"},
                 Case{"https://host/1", "missing public key"}, Case{"https://k@host", "missing project id"},
                 Case{"https://k@host/", "missing project id"}, Case{"https://k@host:0/1", "bad port"},
                 Case{"hth:?", "not an absolute URL"}, Case{"https://k@h\x81st/1", "not an absolute URL"}}) {
    try {
      ordo_core::SentryDsn::parse(c.dsn);
      ADD_FAILURE() << c.dsn << " was accepted";
    } catch (const common::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

TEST(TraceContext, ReadsOnlyWellFormedTraceparents) {
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  const std::string span = "00f067aa0ba902b7";
  auto parsed = ordo_core::parse_traceparent("00-" + trace + "-" + span + "-01");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->trace_id, trace);
  EXPECT_EQ(parsed->span_id, span);
  EXPECT_TRUE(parsed->sampled);
  EXPECT_TRUE(parsed->remote);
  EXPECT_EQ(ordo_core::format_traceparent(*parsed), "00-" + trace + "-" + span + "-01");
  EXPECT_FALSE(ordo_core::parse_traceparent("00-" + trace + "-" + span + "-00")->sampled);
  // A later version may carry more fields.
  EXPECT_TRUE(ordo_core::parse_traceparent("01-" + trace + "-" + span + "-01-extra"));
  for (const std::string& bad : {std::string(), "00-" + trace + "-" + span, "00-" + trace + "-" + span + "-01-x",
                                "ff-" + trace + "-" + span + "-01", "00-" + std::string(32, '0') + "-" + span + "-01",
                                "00-" + trace + "-" + std::string(16, '0') + "-01",
                                "00-" + trace.substr(0, 31) + "G-" + span + "-01", "00-" + trace + "-" + span + "-zz"}) {
    EXPECT_FALSE(ordo_core::parse_traceparent(bad)) << bad;
  }
}

TEST(SentryEnvelope, IsReadBackItemByItem) {
  auto dsn = ordo_core::SentryDsn::parse("http://key@127.0.0.1:1/5");
  json::object event{{"event_id", ordo_core::new_event_id()}, {"message", "line one\nline two"}};
  std::string text = ordo_core::make_envelope(dsn, "event", event);
  auto [header, items] = fake_sentry::parse_envelope(text);
  EXPECT_EQ(header.at("event_id"), event.at("event_id"));
  EXPECT_EQ(header.at("dsn"), json::value("http://key@127.0.0.1:1/5"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, "event");
  EXPECT_EQ(items[0].payload, json::value(event));
  EXPECT_EQ(ordo_core::new_event_id().size(), 32u);
}

// A failed server span of its own trace, its name holding what text must
// escape (a quote, a line break, non-ASCII and a byte that is no UTF-8).
ordo_core::SpanData failed_server_span() {
  ordo_core::SpanData span;
  span.name = "POST /\"quoted\"\n\u00e9\xff";
  span.kind = ordo_core::SpanKind::server;
  span.context = {ordo_core::new_trace_id(), ordo_core::new_span_id()};
  span.local_root_span_id = span.context.span_id;
  span.start_ns = 1'700'000'000'123'456'789ull;
  span.end_ns = span.start_ns + 5'000'001;
  span.status = ordo_core::SpanStatus::error;
  return span;
}

// The transaction is written straight to text: it must be the very text the
// same event has as JSON values, whatever its names and attributes hold.
TEST(SentryTransaction, IsWrittenAsTheEventsJsonText) {
  ordo_core::SpanData root = failed_server_span();
  root.attributes = json::object{{"http.response.status_code", 404}, {"tags", json::array{"a", nullptr, 0.1}}};
  ordo_core::SpanData model = root;
  model.name = "chat gpt\t\x01";
  model.kind = ordo_core::SpanKind::internal;
  model.context.span_id = ordo_core::new_span_id();
  model.parent_span_id = root.context.span_id;
  model.status = ordo_core::SpanStatus::ok;
  model.attributes = json::object{{"gen_ai.operation.name", "chat"}};
  ordo_core::SpanData failed = model;
  failed.name = "Agent.run";
  failed.status = ordo_core::SpanStatus::error;
  failed.attributes = {};
  const auto seconds = [](std::uint64_t ns) { return static_cast<double>(ns) / 1e9; };
  const auto span_of = [&](const ordo_core::SpanData& s, const char* op, const char* status) {
    return json::object{{"trace_id", s.context.trace_id}, {"span_id", s.context.span_id},
                        {"parent_span_id", s.parent_span_id}, {"op", op},
                        {"description", s.name}, {"start_timestamp", seconds(s.start_ns)},
                        {"timestamp", seconds(s.end_ns)}, {"status", status},
                        {"data", s.attributes}};
  };
  for (bool remote_parent : {false, true}) {
    for (const std::optional<std::string>& release : {std::optional<std::string>(), std::optional<std::string>("a@1")}) {
      const std::optional<std::string> host = remote_parent ? std::optional<std::string>("host") : std::nullopt;
      root.parent_span_id = remote_parent ? ordo_core::new_span_id() : std::string();
      std::vector<ordo_core::FinishedSpan> children;
      if (remote_parent)
        children = {std::make_shared<const ordo_core::SpanData>(model),
                    std::make_shared<const ordo_core::SpanData>(failed)};
      const std::string id = ordo_core::new_event_id();
      const std::string text =
          ordo_core::transaction_payload(id, {"prod\"", release, host}, root, children);

      json::object event{{"event_id", id}, {"timestamp", seconds(root.end_ns)}, {"platform", "native"},
                         {"environment", "prod\""}};
      if (release) event["release"] = *release;
      if (host) event["server_name"] = *host;
      event["sdk"] = json::object{{"name", "tarn_agents.ordo_core"}, {"version", "1.0"}};
      event["type"] = "transaction";
      event["transaction"] = root.name;
      event["transaction_info"] = json::object{{"source", "route"}};
      event["start_timestamp"] = seconds(root.start_ns);
      json::object trace{{"trace_id", root.context.trace_id}, {"span_id", root.context.span_id}};
      if (remote_parent) trace["parent_span_id"] = root.parent_span_id;
      trace["op"] = "http.server";
      trace["status"] = "not_found";
      trace["data"] = root.attributes;
      event["contexts"] = json::object{{"trace", trace}};
      json::array spans;
      if (remote_parent) {
        spans.push_back(span_of(model, "gen_ai.chat", "ok"));
        spans.push_back(span_of(failed, "function", "internal_error"));
      }
      event["spans"] = spans;
      EXPECT_EQ(text, common::json_text(event));

      const auto dsn = ordo_core::SentryDsn::parse("http://key@127.0.0.1:1/5");
      auto [header, items] = fake_sentry::parse_envelope(ordo_core::make_envelope(dsn.to_string(), "transaction", id, text));
      EXPECT_EQ(header.at("event_id"), json::value(id));
      EXPECT_EQ(header.at("dsn"), json::value("http://key@127.0.0.1:1/5"));
      EXPECT_TRUE(header.at("sent_at").is_string());
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].type, "transaction");
      EXPECT_EQ(items[0].payload, json::parse(text));
    }
  }
}

TEST(OtlpJson, IsAnExportRequestTheCollectorReads) {
  ordo_core::SpanData server;
  server.name = "POST /";
  server.kind = ordo_core::SpanKind::server;
  server.context = {ordo_core::new_trace_id(), ordo_core::new_span_id()};
  server.local_root_span_id = server.context.span_id;
  server.start_ns = 1'700'000'000'000'000'000ull;
  server.end_ns = server.start_ns + 5'000'000;
  server.attributes = json::object{{"http.request.method", "POST"}, {"http.response.status_code", 200},
                                   {"ok", true}, {"ratio", 0.5}, {"tags", json::array{"a", "b"}}};
  ordo_core::SpanData child = server;
  child.name = "BaseLangGraphAgent.arun_a2a_stream";
  child.kind = ordo_core::SpanKind::internal;
  child.context.span_id = ordo_core::new_span_id();
  child.parent_span_id = server.context.span_id;
  child.status = ordo_core::SpanStatus::error;
  child.attributes = {};

  json::value body = json::parse(ordo_core::otlp_traces_text(
      {std::make_shared<const ordo_core::SpanData>(child), std::make_shared<const ordo_core::SpanData>(server)},
      {.service_name = "weather"}));
  auto spans = fake_otlp::parse_export_request(body);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].parent_span_id, server.context.span_id);
  EXPECT_EQ(spans[0].status_code, 2);
  EXPECT_EQ(spans[1].trace_id, server.context.trace_id);
  EXPECT_EQ(spans[1].parent_span_id, "");
  EXPECT_EQ(spans[1].kind, 2);
  EXPECT_EQ(spans[1].service_name, "weather");
  EXPECT_EQ(spans[1].attributes.at("http.response.status_code"), json::value(200));
  EXPECT_EQ(spans[1].attributes.at("tags"), (json::array{"a", "b"}));
  EXPECT_EQ(body.at("resourceSpans").at(0).at("scopeSpans").at(0).at("spans").at(1).at("startTimeUnixNano"),
            json::value("1700000000000000000"));
}

// The export request is written straight to text: it must be the very text
// the same request has as JSON values, whatever the spans hold.
json::object otlp_value_of(const json::value& value) {
  switch (value.kind()) {
    case json::kind::bool_:
      return {{"boolValue", value.get_bool()}};
    case json::kind::int64:
      return {{"intValue", std::to_string(value.get_int64())}};
    case json::kind::uint64:
      return {{"intValue", std::to_string(value.get_uint64())}};
    case json::kind::double_:
      return {{"doubleValue", value.get_double()}};
    case json::kind::string:
      return {{"stringValue", value.get_string()}};
    case json::kind::array: {
      json::array values;
      for (const auto& item : value.get_array()) values.push_back(otlp_value_of(item));
      return {{"arrayValue", json::object{{"values", values}}}};
    }
    default:
      return {{"stringValue", common::json_text(value)}};
  }
}

json::array otlp_attributes_of(const json::object& attributes) {
  json::array out;
  for (const auto& [key, value] : attributes) out.push_back(json::object{{"key", key}, {"value", otlp_value_of(value)}});
  return out;
}

TEST(OtlpJson, IsWrittenAsTheRequestsJsonText) {
  ordo_core::SpanData server = failed_server_span();
  server.status_message = "bad \"thing\"\t";
  server.attributes = json::object{{"http.response.status_code", 404},
                                   {"big", json::value(std::uint64_t(18'000'000'000'000'000'000ull))},
                                   {"neg", -3},
                                   {"ok", true},
                                   {"no", false},
                                   {"ratio", 0.1},
                                   {"whole", 2.0},
                                   {"nested", json::array{"a", 1, json::array{true, 1e300}}},
                                   {"object", json::object{{"k", "v"}}},
                                   {"none", nullptr},
                                   {"k\u00e9y\x01", "v\u00e9l\x7f"}};
  server.events.push_back({"exception", server.start_ns + 7,
                           json::object{{"exception.type", "ValueError"}, {"exception.message", "m\n"}}});
  server.events.push_back({"empty", 0, {}});
  ordo_core::SpanData child;
  child.name = "Agent.run";
  child.context = {server.context.trace_id, ordo_core::new_span_id()};
  child.parent_span_id = server.context.span_id;
  child.local_root_span_id = server.context.span_id;
  child.start_ns = 1;
  child.end_ns = std::numeric_limits<std::uint64_t>::max();
  child.status = ordo_core::SpanStatus::ok;

  struct Case {
    std::vector<const ordo_core::SpanData*> spans;
    ordo_core::OtlpResource resource;
  };
  for (const auto& c : {Case{{}, {}}, Case{{&server}, {.service_name = "svc\"", .scope_version = "1.2"}},
                        Case{{&child, &server, &child}, {.service_name = "", .scope_name = "s\u00e9"}}}) {
    std::vector<ordo_core::FinishedSpan> finished;
    json::array spans;
    for (const auto* span : c.spans) {
      finished.push_back(std::make_shared<const ordo_core::SpanData>(*span));
      json::object out{{"traceId", span->context.trace_id},
                       {"spanId", span->context.span_id},
                       {"name", span->name},
                       {"kind", static_cast<int>(span->kind)},
                       {"startTimeUnixNano", std::to_string(span->start_ns)},
                       {"endTimeUnixNano", std::to_string(span->end_ns)},
                       {"attributes", otlp_attributes_of(span->attributes)}};
      if (!span->parent_span_id.empty()) out["parentSpanId"] = span->parent_span_id;
      json::array events;
      for (const auto& event : span->events)
        events.push_back(json::object{{"timeUnixNano", std::to_string(event.time_ns)},
                                      {"name", event.name},
                                      {"attributes", otlp_attributes_of(event.attributes)}});
      out["events"] = events;
      json::object status{{"code", static_cast<int>(span->status)}};
      if (!span->status_message.empty()) status["message"] = span->status_message;
      out["status"] = status;
      spans.push_back(out);
    }
    json::object scope{{"name", c.resource.scope_name}};
    if (!c.resource.scope_version.empty()) scope["version"] = c.resource.scope_version;
    json::object resource{{"attributes", otlp_attributes_of(json::object{{"service.name", c.resource.service_name},
                                                                         {"telemetry.sdk.language", "cpp"},
                                                                         {"telemetry.sdk.name", "tarn_agents"}})}};
    const json::object request{
        {"resourceSpans",
         json::array{json::object{{"resource", resource},
                                  {"scopeSpans", json::array{json::object{{"scope", scope}, {"spans", spans}}}}}}}};
    EXPECT_EQ(ordo_core::otlp_traces_text(finished, c.resource), common::json_text(request)) << c.spans.size();
  }
}

}  // namespace
