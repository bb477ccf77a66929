#include "aio/run.hpp"
#include "common/errors.hpp"
#include "net/sse.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expected {
  std::string event, data, id;
};

struct SseCase {
  const char* name;
  std::string stream;
  std::vector<Expected> events;
};

// Feeds the stream whole, byte by byte, and in chunks of three, so that every
// split point (inside CRLF, inside a field name, inside a BOM) is crossed.
std::vector<std::vector<net::SseEvent>> parse_in_pieces(const std::string& stream) {
  std::vector<std::vector<net::SseEvent>> results;
  for (std::size_t piece : {stream.size() + 1, std::size_t{1}, std::size_t{3}}) {
    net::SseParser parser;
    std::vector<net::SseEvent> events;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      for (auto& e : parser.feed(std::string_view(stream).substr(at, piece))) events.push_back(e);
    results.push_back(events);
  }
  return results;
}

TEST(SseParser, ParsesTheEventStreamFormat) {
  const std::vector<SseCase> cases = {
      {"lf", "data: one\n\ndata: two\n\n", {{"message", "one", ""}, {"message", "two", ""}}},
      {"crlf", "event: update\r\ndata: x\r\nid: 7\r\n\r\n", {{"update", "x", "7"}}},
      {"cr only", "data: a\rdata: b\r\r", {{"message", "a\nb", ""}}},
      {"multi-line data", "data: {\ndata:   \"k\": 1\ndata: }\n\n", {{"message", "{\n  \"k\": 1\n}", ""}}},
      {"comments ignored", ": ping\n\n:another\ndata: x\n\n", {{"message", "x", ""}}},
      {"no space after colon", "data:x\nevent:e\n\n", {{"e", "x", ""}}},
      {"only one space dropped", "data:  two spaces\n\n", {{"message", " two spaces", ""}}},
      {"field without colon", "data\n\n", {{"message", "", ""}}},
      {"id persists", "id: 1\ndata: a\n\ndata: b\n\n", {{"message", "a", "1"}, {"message", "b", "1"}}},
      {"event type resets", "event: x\ndata: a\n\ndata: b\n\n", {{"x", "a", ""}, {"message", "b", ""}}},
      {"unknown field ignored", "foo: bar\n\ndata: a\n\n", {{"message", "a", ""}}},
      {"unfinished event dropped", "data: a\n\ndata: b\n", {{"message", "a", ""}}},
      {"byte-order mark", "\xEF\xBB\xBF" "data: a\n\n", {{"message", "a", ""}}},
      {"empty lines between", "\n\n\ndata: a\n\n\n", {{"message", "a", ""}}},
  };
  for (const auto& c : cases) {
    for (const auto& events : parse_in_pieces(c.stream)) {
      ASSERT_EQ(events.size(), c.events.size()) << c.name;
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, c.events[i].event) << c.name;
        EXPECT_EQ(events[i].data, c.events[i].data) << c.name;
        EXPECT_EQ(events[i].id, c.events[i].id) << c.name;
      }
    }
  }
}

aio::AsyncGenerator<std::string> chunks(std::vector<std::string> parts) {
  return aio::AsyncGenerator<std::string>([parts](aio::Yield<std::string> yield) -> aio::awaitable<void> {
    for (const auto& p : parts) co_await yield(p);
  });
}

TEST(ReadLines, SplitsOnLineFeedsAcrossChunks) {
  auto lines = aio::run_blocking([]() -> aio::awaitable<std::vector<std::string>> {
    auto reader = net::read_lines(chunks({"{\"a\":", "1}\n{\"b\"", ":2}\r\n\n", "last"}));
    std::vector<std::string> out;
    while (auto line = co_await reader.next()) out.push_back(*line);
    co_return out;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "last"}));
}

// The values read from `parts`, in their compact JSON text; and the message
// of the error that ended the reading, if any.
struct JsonLinesOutcome {
  std::vector<std::string> values;
  std::string error;
};

JsonLinesOutcome read_all_json_lines(std::vector<std::string> parts) {
  return aio::run_blocking([parts]() -> aio::awaitable<JsonLinesOutcome> {
    JsonLinesOutcome out;
    auto reader = net::read_json_lines(chunks(parts));
    try {
      while (auto value = co_await reader.next()) out.values.push_back(boost::json::serialize(*value));
    } catch (const common::ValueError& e) {
      out.error = e.what();
    }
    co_return out;
  });
}

TEST(ReadJsonLines, OneValuePerLineBlankLinesSkipped) {
  auto out = read_all_json_lines({"{\"a\":", " 1}\n\n[1, ", "2]\r\n   \t\r\n\"text\"\n", "null\n", "\n", "-7"});
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.values, (std::vector<std::string>{"{\"a\":1}", "[1,2]", "\"text\"", "null", "-7"}));
}

TEST(ReadJsonLines, BadLineIsAValueErrorQuotingIt) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::vector<std::string> values_before;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"unfinished value", {"{\"n\": 1}\n\n{\"n\": \n{\"n\": 3}\n"}, {"{\"n\":1}"}, "line 3 is not valid JSON ("},
      {"two values on a line", {"1 2\n"}, {}, "line 1 is not valid JSON ("},
      {"plain text", {"[]\nnot json"}, {"[]"}, "line 2 is not valid JSON ("},
  };
  for (const auto& c : cases) {
    auto out = read_all_json_lines(c.parts);
    EXPECT_EQ(out.values, c.values_before) << c.name;
    EXPECT_TRUE(out.error.starts_with(c.message_start)) << c.name << ": " << out.error;
  }
  EXPECT_TRUE(read_all_json_lines({"{\"n\": \n"}).error.ends_with("): '{\"n\": '"));
  EXPECT_TRUE(read_all_json_lines({"not json"}).error.ends_with("): 'not json'"));
}

TEST(ReadJsonLines, LongBadLineIsQuotedCut) {
  const std::string line = "{\"text\": \"" + std::string(5000, 'x');  // never closed
  auto out = read_all_json_lines({line + "\n"});
  ASSERT_TRUE(out.error.starts_with("line 1 is not valid JSON (")) << out.error;
  EXPECT_LT(out.error.size(), 400u);
  EXPECT_NE(out.error.find("): '{\"text\": \"xxxxx"), std::string::npos) << out.error;
  EXPECT_TRUE(out.error.ends_with("xxx'...")) << out.error;
}

TEST(ReadSse, ClosingTheReaderClosesTheBody) {
  bool body_closed = false;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto body = aio::AsyncGenerator<std::string>([&](aio::Yield<std::string> yield) -> aio::awaitable<void> {
      struct Flag {
        bool& closed;
        ~Flag() { closed = true; }
      } flag{body_closed};
      for (;;) co_await yield("data: x\n\n");
    });
    auto events = net::read_sse(std::move(body));
    auto first = co_await events.next();
    EXPECT_EQ(first->data, "x");
    co_await events.aclose();
  });
  EXPECT_TRUE(body_closed);
}

}  // namespace
