// The fakes answer the official clients: the Sentry SDK for Node delivers an
// error event and its spans to the local Sentry server, and the OTLP
// exporter for Node a server span and its child to the local collector. So
// the fakes speak the services' real wires.

#include "fakes/otlp/fake_otlp_collector.hpp"
#include "fakes/sentry/fake_sentry_server.hpp"

#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace json = boost::json;
namespace net = tarn_agents::net;

namespace {

std::string source_dir() {
  const char* dir = std::getenv("TARN_SOURCE_DIR");
  return dir ? dir : TARN_SOURCE_DIR;
}

struct NodeRun {
  int exit_code = -1;
  std::string output;
};

NodeRun run_node(const std::string& script, const std::string& argument, const std::string& option = {}) {
  const std::string command =
      "node '" + source_dir() + "/tests/interop/" + script + "' '" + argument + "' " + option + " 2>&1";
  NodeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The last line of the output: the script's JSON answer.
json::value answer_of(const std::string& output) {
  auto end = output.find_last_not_of('\n');
  auto start = output.rfind('\n', end);
  return json::parse(output.substr(start == std::string::npos ? 0 : start + 1, end + 1));
}

TEST(OfficialSentryClient, DeliversAnEventAndSpansToTheLocalServer) {
  fake_sentry::FakeSentryServer sentry("0a1b2c3d4e5f", "42");
  sentry.start();
  NodeRun run = run_node("sentry_client_check.mjs", sentry.dsn());
  ASSERT_EQ(run.exit_code, 0) << "did `npm ci` run in tests/interop?\n" << run.output;

  auto events = sentry.items_of_type("event");
  ASSERT_EQ(events.size(), 1u) << run.output;
  EXPECT_EQ(events[0].at("event_id"), answer_of(run.output).at("event_id"));
  EXPECT_EQ(events[0].at("exception").at("values").at(0).at("value"), json::value("interop check failure"));
  EXPECT_EQ(events[0].at("release"), json::value("interop-check@1.0.0+1"));
  EXPECT_EQ(events[0].at("environment"), json::value("interop"));

  // This SDK streams its spans as "span" items (a container of span records).
  std::vector<json::value> spans;
  for (const auto& item : sentry.items_of_type("span"))
    for (const auto& span : item.at("items").as_array()) spans.push_back(span);
  ASSERT_EQ(spans.size(), 2u);
  const auto& child = spans[0].at("name") == json::value("POST /") ? spans[1] : spans[0];
  const auto& segment = spans[0].at("name") == json::value("POST /") ? spans[0] : spans[1];
  EXPECT_EQ(child.at("name"), json::value("BaseLangGraphAgent.arun_a2a_stream"));
  EXPECT_EQ(child.at("parent_span_id"), segment.at("span_id"));
  EXPECT_EQ(child.at("trace_id"), segment.at("trace_id"));
  for (const auto& envelope : sentry.envelopes()) EXPECT_EQ(envelope.sentry_key, "0a1b2c3d4e5f");
}

TEST(OfficialSentryClient, DeliversALargeEventGzippedToTheLocalServer) {
  fake_sentry::FakeSentryServer sentry("0a1b2c3d4e5f", "42");
  sentry.start();
  NodeRun run = run_node("sentry_client_check.mjs", sentry.dsn(), "large");
  ASSERT_EQ(run.exit_code, 0) << "did `npm ci` run in tests/interop?\n" << run.output;
  json::value answer = answer_of(run.output);

  auto events = sentry.items_of_type("event");
  ASSERT_EQ(events.size(), 1u) << run.output;
  EXPECT_EQ(events[0].at("event_id"), answer.at("event_id"));
  EXPECT_EQ(static_cast<std::int64_t>(events[0].at("extra").at("report").as_string().size()),
            answer.at("report_length").to_number<std::int64_t>());
}

TEST(OfficialSentryClient, HoldsBackWhatTheLocalServersRateLimitsCover) {
  fake_sentry::FakeSentryServer sentry("0a1b2c3d4e5f", "42");
  sentry.set_rate_limit({{"Retry-After", "60"}, {"X-Sentry-Rate-Limits", "60:error:key"}});
  sentry.start();
  NodeRun run = run_node("sentry_client_check.mjs", sentry.dsn(), "limited");
  ASSERT_EQ(run.exit_code, 0) << "did `npm ci` run in tests/interop?\n" << run.output;
  // The first event met the limit; the SDK never sent the second (only,
  // perhaps, its own report of what it dropped).
  EXPECT_EQ(answer_of(run.output).at("statuses").at(0), json::value(429)) << run.output;
  std::size_t events = 0;
  for (const auto& envelope : sentry.refused())
    for (const auto& item : envelope.items) events += item.type == "event";
  EXPECT_EQ(events, 1u) << run.output;
  EXPECT_TRUE(sentry.items_of_type("event").empty());
}

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(LocalSentryServer, ReadsGzipEnvelopesAndRefusesWhatItCannotRead) {
  fake_sentry::FakeSentryServer sentry("0a1b2c3d4e5f", "42");
  sentry.start();
  const std::string url = "http://127.0.0.1:" + std::to_string(sentry.port()) + "/api/42/envelope/";
  const std::string envelope =
      "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\"}\n{\"type\":\"event\"}\n{\"message\":\"zipped\"}\n";
  const std::string zipped = gzip(envelope);
  struct Case {
    const char* what;
    const char* encoding;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"a gzip envelope", "gzip", zipped, 200},
      {"a plain one", "identity", envelope, 200},
      {"gzip cut short", "gzip", zipped.substr(0, zipped.size() / 2), 400},
      {"not gzip at all", "gzip", envelope, 400},
      {"an encoding it does not read", "br", zipped, 415},
  };
  net::BlockingClient client;
  for (const auto& c : cases) {
    net::Headers headers;
    headers.set("X-Sentry-Auth", "Sentry sentry_key=0a1b2c3d4e5f, sentry_version=7");
    headers.set("Content-Encoding", c.encoding);
    EXPECT_EQ(client.post(url, c.body, headers).status, c.status) << c.what;
  }
  auto events = sentry.items_of_type("event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("message"), json::value("zipped"));
}

TEST(OfficialOtlpExporter, DeliversASpanAndItsChildToTheLocalCollector) {
  fake_otlp::FakeOtlpCollector collector;
  collector.start();
  NodeRun run = run_node("otlp_exporter_check.mjs", collector.traces_url());
  ASSERT_EQ(run.exit_code, 0) << "did `npm ci` run in tests/interop?\n" << run.output;
  json::value answer = answer_of(run.output);

  auto spans = collector.spans();
  ASSERT_EQ(spans.size(), 2u) << run.output;
  const auto& child = spans[0].name == "POST /" ? spans[1] : spans[0];
  const auto& server = spans[0].name == "POST /" ? spans[0] : spans[1];
  EXPECT_EQ(server.trace_id, answer.at("trace_id").as_string());
  EXPECT_EQ(server.span_id, answer.at("server_span_id").as_string());
  EXPECT_EQ(server.kind, 2);
  EXPECT_EQ(server.attributes.at("http.response.status_code"), json::value(200));
  EXPECT_EQ(child.span_id, answer.at("child_span_id").as_string());
  EXPECT_EQ(child.parent_span_id, server.span_id);
  EXPECT_EQ(child.trace_id, server.trace_id);
}

}  // namespace
