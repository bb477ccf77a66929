// The streamed flow run read line by line, and the parsed stream events.

#include "langflow_client_support.hpp"

#include "support/log_capture.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

using namespace tarn_agents::testing;
using testing::LogCapture;
using testing::LogLine;

constexpr const char* CLIENT_LOGGER = "tarn_agents.clients.langflow.client";

class LangflowClientStream : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    client_ = std::make_unique<LangflowApiClient>(config_for(server_.base_url()));
  }
  fake_langflow::FakeLangflowServer server_;
  std::unique_ptr<LangflowApiClient> client_;
};

std::vector<std::string> kinds_of(const std::vector<json::value>& values) {
  std::vector<std::string> kinds;
  for (const auto& value : values) kinds.emplace_back(value.at("event").as_string());
  return kinds;
}

TEST_F(LangflowClientStream, YieldsTheFlowsEventsInOrder) {
  auto values = collect(*client_, "Tell me a story about a robot", json::value("s-1"));
  ASSERT_GE(values.size(), 4u);
  auto kinds = kinds_of(values);
  EXPECT_EQ(kinds.front(), "add_message");
  EXPECT_EQ(kinds[1], "token");
  EXPECT_EQ(kinds[kinds.size() - 2], "add_message");
  EXPECT_EQ(kinds.back(), "end");
  auto answer = LangflowApiClient::parse_stream_event(values[values.size() - 2]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("sender"), "Machine");
  EXPECT_EQ(answer->at("content").as_string().rfind("Once upon a time", 0), 0u);
}

TEST_F(LangflowClientStream, SkipsBlankLinesAndWarnsOfLinesThatAreNotJson) {
  server_.stream_next({{"", "   \t", "not json", "42", "\"text\"", "[1]", "null", R"({"event": "end"})"}});
  LogCapture log(CLIENT_LOGGER);
  auto values = collect(*client_, "q");
  EXPECT_EQ(values, (std::vector<json::value>{json::value(42), json::value("text"), json::parse("[1]"), nullptr,
                                             json::parse(R"({"event": "end"})")}));
  const auto lines = log.records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (LogLine{"DEBUG", "Calling flow chat-flow with streaming mode"}));
  EXPECT_EQ(lines[1], (LogLine{"WARNING", "Skipping non-JSON line: not json"}));
}

TEST_F(LangflowClientStream, FailuresRaiseAfterWhatWasDelivered) {
  LogCapture log(CLIENT_LOGGER);
  server_.fail_next({.path_prefix = "/api/v1/run/", .status = 503});
  EXPECT_THROW(collect(*client_, "q"), net::HttpStatusError);
  EXPECT_EQ(log.records().back().message.rfind("HTTP error during streaming: ", 0), 0u);

  // Cut before its end: the value sent stays delivered, then the cut is raised.
  server_.stream_next({{R"({"event": "add_message", "data": {"sender": "User", "text": "q"}})"}, true});
  std::vector<json::value> delivered;
  EXPECT_THROW(aio::run_blocking([&]() -> aio::awaitable<void> {
                 auto values = client_->stream_flow("q");
                 while (auto value = co_await values.next()) delivered.push_back(*value);
               }),
               common::ConnectionError);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(log.records().back().message.rfind("HTTP error during streaming: ", 0), 0u);
}

TEST_F(LangflowClientStream, ClosingEarlyReleasesTheRequest) {
  server_.set_event_delay(std::chrono::milliseconds(300));
  LogCapture log(CLIENT_LOGGER);
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto values = client_->stream_flow("q");
    auto first = co_await values.next();
    EXPECT_TRUE(first.has_value());
    co_await values.aclose();
  });
  for (int i = 0; i < 50 && server_.abandoned_streams() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server_.abandoned_streams(), 1);
  for (const auto& line : log.records()) EXPECT_EQ(line.level, "DEBUG") << line.message;
}

TEST(LangflowStreamEvents, ParseIntoThreeShapes) {
  struct Case {
    const char* event;
    const char* parsed;  // without "raw"; empty: nothing
  };
  const std::vector<Case> cases{
      {R"({"event": "add_message", "data": {"sender": "Machine", "text": "Hi", "id": 1}})",
       R"({"type": "add_message", "sender": "Machine", "content": "Hi"})"},
      {R"({"event": "add_message"})", R"({"type": "add_message", "sender": "Unknown", "content": ""})"},
      {R"({"event": "add_message", "data": {"sender": null, "text": null}})",
       R"({"type": "add_message", "sender": null, "content": null})"},
      {R"({"event": "end", "data": 7})", R"({"type": "end", "content": "Stream completed", "final": true})"},
      {R"({"event": "token", "data": {"chunk": "Hel"}})",
       R"({"type": "unknown", "event_type": "token", "content": "{'event': 'token', 'data': {'chunk': 'Hel'}}"})"},
      {R"({"event": "Add_Message", "data": {}})",
       R"({"type": "unknown", "event_type": "Add_Message", "content": "{'event': 'Add_Message', 'data': {}}"})"},
      {R"({"data": {}})", R"({"type": "unknown", "event_type": null, "content": "{'data': {}}"})"},
      {R"({"event": "add_message", "data": null})", ""},
      {R"({"event": "add_message", "data": "text"})", ""},
      {R"([1, 2])", ""},
      {R"("end")", ""},
  };
  LogCapture log(CLIENT_LOGGER);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    const json::value event = json::parse(c.event);
    auto parsed = LangflowApiClient::parse_stream_event(event);
    if (std::string(c.parsed).empty()) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(log.records().back().level, "WARNING");
      EXPECT_EQ(log.records().back().message.rfind("Error parsing stream event: ", 0), 0u);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->at("raw"), event);
    parsed->erase("raw");
    EXPECT_EQ(json::value(*parsed), json::parse(c.parsed));
  }
}

}  // namespace
}  // namespace tarn_agents
