#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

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

// A line or an event that never ends is refused once it outgrows the limit;
// events within it pass, however many there are.
TEST(SseParser, LineOrEventOverTheLimitIsAValueError) {
  struct Case {
    const char* name;
    std::string stream;
    std::size_t events;  // parsed when within the limit
    const char* error;   // the start of the message, null when within the limit
  };
  const std::vector<Case> cases = {
      {"line without end", "data: " + std::string(40, 'x'), 0, "server-sent event line exceeds 32 bytes"},
      {"comment without end", ":" + std::string(40, 'x'), 0, "server-sent event line exceeds 32 bytes"},
      {"data without the blank line", "data: 0123456789\ndata: 0123456789\ndata: 0123456789\ndata: 0123456789\n", 0,
       "server-sent event exceeds 32 bytes"},
      {"empty data lines whose joining newlines outgrow the limit", [] {
         std::string empties;
         for (int i = 0; i < 40; ++i) empties += "data\n";
         return empties + "\n";
       }(),
       0, "server-sent event exceeds 32 bytes"},
      {"many events within", [] {
         std::string many;
         for (int i = 0; i < 50; ++i) many += "data: 0123456789\ndata: 0123456789\n\n";
         return many;
       }(),
       50, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{7}}) {
      net::SseParser parser(32);
      std::size_t events = 0;
      std::string error;
      try {
        for (std::size_t at = 0; at < c.stream.size(); at += piece)
          events += parser.feed(std::string_view(c.stream).substr(at, piece)).size();
      } catch (const common::ValueError& e) {
        error = e.what();
      }
      if (c.error) {
        EXPECT_EQ(error, c.error) << "pieces of " << piece;
      } else {
        EXPECT_EQ(error, "") << "pieces of " << piece;
        EXPECT_EQ(events, c.events) << "pieces of " << piece;
      }
    }
  }
}

// An event completed in the same chunk as a line over the limit is still
// given before the refusal: what the reader yields does not depend on how
// the body was cut (found by fuzzing).
TEST(ReadSse, EventsBeforeALineOverTheLimitAreGivenWhateverTheChunks) {
  const std::string stream = "\xEF\xBB\xBF" "data: first\r\rdata: " + std::string(40, 'x') + "\n\n";
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < stream.size(); at += piece) parts.push_back(stream.substr(at, piece));
    auto [data, error] = aio::run_blocking([parts]() -> aio::awaitable<std::pair<std::vector<std::string>, std::string>> {
      std::vector<std::string> data;
      std::string error;
      auto reader = net::read_sse(chunks(parts), 32);
      try {
        while (auto event = co_await reader.next()) data.push_back(event->data);
      } catch (const common::ValueError& e) {
        error = e.what();
      }
      co_return std::make_pair(data, error);
    });
    EXPECT_EQ(data, std::vector<std::string>{"first"});
    EXPECT_EQ(error, "server-sent event line exceeds 32 bytes");
  }
}

TEST(ReadLines, LineOverTheLimitIsAValueErrorAtThePull) {
  struct Outcome {
    std::vector<std::string> lines;
    std::string error;
  };
  auto read = [](std::vector<std::string> parts) {
    return aio::run_blocking([parts]() -> aio::awaitable<Outcome> {
      Outcome out;
      auto reader = net::read_lines(chunks(parts), 8);
      try {
        while (auto line = co_await reader.next()) out.lines.push_back(*line);
      } catch (const common::ValueError& e) {
        out.error = e.what();
      }
      co_return out;
    });
  };
  auto within = read({"12345678\n", "1234", "5678\r\n", "", "end"});
  EXPECT_EQ(within.lines, (std::vector<std::string>{"12345678", "12345678", "end"}));
  EXPECT_EQ(within.error, "");
  auto unfinished = read({"ok\n", "12345", "6789", "never ends"});
  EXPECT_EQ(unfinished.lines, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(unfinished.error, "line exceeds 8 bytes");
  auto whole = read({"ok\n123456789\nnext\n"});
  EXPECT_EQ(whole.lines, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(whole.error, "line exceeds 8 bytes");
}

// A body that yields `first`, then `then` for ever, and records when its
// producer has ended.
aio::AsyncGenerator<std::string> endless_body(std::string first, std::string then, std::shared_ptr<bool> closed) {
  return aio::AsyncGenerator<std::string>([first, then, closed](aio::Yield<std::string> yield) -> aio::awaitable<void> {
    struct Flag {
      std::shared_ptr<bool> closed;
      ~Flag() { *closed = true; }
    } flag{closed};
    co_await yield(first);
    for (;;) co_await yield(then);
  });
}

struct StopOutcome {
  bool failed = false;
  bool body_closed = false;  // while the reader still exists
};

// Reads until the reader fails, or closes it after the first item.
template <class T>
aio::awaitable<StopOutcome> read_then_stop(aio::AsyncGenerator<T> reader, std::shared_ptr<bool> body_closed,
                                           bool close_early) {
  StopOutcome out;
  try {
    while (co_await reader.next()) {
      if (!close_early) continue;
      co_await reader.aclose();
      break;
    }
  } catch (const common::ValueError&) {
    out.failed = true;
  }
  out.body_closed = *body_closed;
  co_return out;
}

using ReadAndStop = aio::awaitable<StopOutcome> (*)(aio::AsyncGenerator<std::string>, std::shared_ptr<bool>, bool);

aio::awaitable<StopOutcome> stop_sse(aio::AsyncGenerator<std::string> body, std::shared_ptr<bool> closed, bool early) {
  return read_then_stop(net::read_sse(std::move(body), 64), std::move(closed), early);
}
aio::awaitable<StopOutcome> stop_lines(aio::AsyncGenerator<std::string> body, std::shared_ptr<bool> closed,
                                       bool early) {
  return read_then_stop(net::read_lines(std::move(body), 64), std::move(closed), early);
}
aio::awaitable<StopOutcome> stop_json_lines(aio::AsyncGenerator<std::string> body, std::shared_ptr<bool> closed,
                                            bool early) {
  return read_then_stop(net::read_json_lines(std::move(body)), std::move(closed), early);
}

// A reader that stops, closed by its consumer or failing on what it read,
// ends its body at once, not when the reader is dropped.
TEST(Readers, StoppingTheReaderClosesTheBody) {
  struct Case {
    const char* name;
    ReadAndStop read;
    bool close_early;
    std::string first, then;
  };
  const std::vector<Case> cases = {
      {"events closed", stop_sse, true, "data: x\n\n", "data: x\n\n"},
      {"events failing", stop_sse, false, "data: x\n\n", "data: " + std::string(40, 'x') + "\n"},
      {"lines closed", stop_lines, true, "x\n", "x\n"},
      {"lines failing", stop_lines, false, "x\n", std::string(40, 'x')},
      {"JSON lines closed", stop_json_lines, true, "1\n", "1\n"},
      {"JSON lines failing", stop_json_lines, false, "1\n", "not json\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto closed = std::make_shared<bool>(false);
    auto out = aio::run_blocking([&] { return c.read(endless_body(c.first, c.then, closed), closed, c.close_early); });
    EXPECT_EQ(out.failed, !c.close_early);
    EXPECT_TRUE(out.body_closed);
  }
}

}  // namespace
