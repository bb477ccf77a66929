#include "aio/run.hpp"
#include "net/sse.hpp"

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
